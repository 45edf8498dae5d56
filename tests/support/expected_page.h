#pragma once
// The page the server makes of a document: the shell with the title, the
// converted fragment, the closing tags.

#include <string>
#include <string_view>

#include "markdown/markdown.h"
#include "page/page_shell.h"

namespace inkfold::testing {

inline std::string ExpectedPage(std::string_view title, std::string_view document) {
  std::string out;
  page::AppendPageShell(out, title);
  out += markdown::Markdown(document);
  out += page::kPageClose;
  return out;
}

}  // namespace inkfold::testing
