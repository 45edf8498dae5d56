// The list-item hook of a page: an item whose rendered content begins with a
// box marker shows a disabled checkbox in place of the bracket pair.
#include <string>
#include <string_view>

#include "markdown/page_renderer.h"

namespace inkfold::markdown {
namespace {

constexpr std::string_view kOpenBox = "<input type=\"checkbox\" disabled=\"\">";
constexpr std::string_view kDoneBox = "<input type=\"checkbox\" checked=\"\" disabled=\"\">";

// The markup for the box the content starts with, or empty when none.
std::string_view boxFor(std::string_view content) {
  constexpr std::size_t kMarker = HtmlRenderer::kTaskMarkerBytes;
  if (content.size() < kMarker) return {};
  const std::string_view marker = content.substr(0, kMarker);
  if (marker == "[ ] ") return kOpenBox;
  if (marker == "[x] " || marker == "[X] ") return kDoneBox;
  return {};
}

}  // namespace

void PageRenderer::ListItem(std::string& out, std::string_view content_seen, int flags) {
  // The box is read from the content as it is before sanitizing: where
  // author markup that came out changed began among the bytes of a marker,
  // the unsanitized content begins with that markup there and has no box.
  const HtmlRenderer::ItemContent item = base_.TakeItemContent(content_seen);
  const std::string_view content = item.content;
  const std::string_view box = item.as_written ? boxFor(content) : std::string_view();
  if (box.empty()) {
    base_.ListItem(out, content, flags);
    return;
  }
  // Only the bracket pair is replaced; the space after it stays.
  std::string changed;
  changed.reserve(box.size() + content.size() - 3);
  changed.append(box);
  changed.append(content.substr(3));
  base_.ListItem(out, changed, flags);
}

}  // namespace inkfold::markdown
