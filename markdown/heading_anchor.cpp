// The heading hook of a page.
#include "markdown/page_renderer.h"

namespace inkfold::markdown {

void PageRenderer::Header(std::string& out, ContentCallback content, int level, std::string_view id) {
  base_.Header(out, content, level, id);
}

}  // namespace inkfold::markdown
