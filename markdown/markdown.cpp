#include "markdown/markdown.h"

#include "markdown/html_renderer.h"
#include "markdown/markdown_internal.h"
#include "markdown/output_policy.h"
#include "markdown/page_renderer.h"

namespace inkfold::markdown {

std::string RenderUnsanitized(std::string_view document) {
  HtmlRenderer base;
  PageRenderer page(base);
  return Parse(document, page);
}

std::string RenderBase(std::string_view document) {
  HtmlRenderer base;
  return Parse(document, base);
}

std::string Markdown(std::string_view document) {
  return SanitizeOutput(RenderUnsanitized(document));
}

}  // namespace inkfold::markdown
