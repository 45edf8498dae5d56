// The list-item hook of a page.
#include "markdown/page_renderer.h"

namespace inkfold::markdown {

void PageRenderer::ListItem(std::string& out, std::string_view content, int flags) {
  base_.ListItem(out, content, flags);
}

}  // namespace inkfold::markdown
