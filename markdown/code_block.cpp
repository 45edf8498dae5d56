// The code-block hook of a page.
#include "markdown/page_renderer.h"

namespace inkfold::markdown {

void PageRenderer::BlockCode(std::string& out, std::string_view code, std::string_view info) {
  base_.BlockCode(out, code, info);
}

}  // namespace inkfold::markdown
