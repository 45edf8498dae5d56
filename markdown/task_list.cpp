// The list-item hook of a page: an item whose rendered content begins with a
// box marker shows a disabled checkbox in place of the bracket pair.
#include <string>
#include <string_view>

#include "markdown/page_renderer.h"

namespace inkfold::markdown {
namespace {

// The box the content starts with, if any.
bool boxFor(std::string_view content, OwnTag* box) {
  constexpr std::size_t kMarker = Written::kTaskMarkerBytes;
  if (content.size() < kMarker) return false;
  const std::string_view marker = content.substr(0, kMarker);
  if (marker == "[ ] ") {
    *box = OwnTag::kOpenBox;
    return true;
  }
  if (marker == "[x] " || marker == "[X] ") {
    *box = OwnTag::kDoneBox;
    return true;
  }
  return false;
}

}  // namespace

void PageRenderer::ListItem(PageOut& out, Written content_seen, int flags) {
  // The box is read from the content as it is before sanitizing: where
  // author markup that came out changed began among the bytes of a marker,
  // the unsanitized content begins with that markup there and has no box.
  const Written::Item item = content_seen.AsItem();
  OwnTag box;
  if (!item.as_written || !boxFor(item.content.bytes(), &box)) {
    base_.ListItem(out, item.content, flags);
    return;
  }
  // Only the bracket pair is replaced; the space after it stays.
  base_.ItemWithBox(out, box, item.content.From(3), flags);
}

}  // namespace inkfold::markdown
