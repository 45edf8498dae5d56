#pragma once
// Annotations on byte ranges of a text, and the applier that writes the text
// with their markup woven in. It moves from one event (a start or an end) to
// the next and writes the bytes between them in one piece, so its cost is
// linear in the text plus the annotations times the number open at a time.

#include <algorithm>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "markdown/page_out/own_tags.h"

namespace inkfold::highlight {

struct Annotation {
  std::size_t start;      // first byte covered
  std::size_t end;        // one past the last byte covered
  markdown::OwnTag open;  // the markup written when it opens (and closes)
  int inner_rank;         // among identical ranges, the smaller opens first
};

// Sorts by start (smaller first), then by end (greater first), then by inner
// rank (smaller first); annotations equal in all three keep their order.
// `buffer` is room the sort may use, kept for the next call.
void SortAnnotations(std::vector<Annotation>& annotations);
void SortAnnotations(std::vector<Annotation>& annotations, std::vector<Annotation>& buffer);

// The space ApplyAnnotations() works in; each call starts by emptying it.
struct ApplyRoom {
  std::vector<const Annotation*> open;  // in the order opened
  std::vector<const Annotation*> ended;
};

// Writes `text` to `sink` (its Text), with the opening and closing markup
// (its Open and Close of an annotation's tag) of `sorted`, ordered as
// SortAnnotations leaves them, at their byte offsets. An annotation whose
// end equals its start is opened and closed at once; one that starts at or
// after the end of the text is never written. Where annotations end that do
// not nest, the ones opened later and still open are closed first and
// opened again afterwards. Returns false when an annotation is still open
// after the last byte; it has then been closed all the same (most recent
// first). `room` holds the annotations open at a time; passing the same
// one to each call saves growing it anew.
template <typename Sink>
bool ApplyAnnotations(std::string_view text, std::span<const Annotation> sorted, Sink& sink,
                      ApplyRoom& room) {
  std::vector<const Annotation*>& open = room.open;
  std::vector<const Annotation*>& ended = room.ended;
  open.clear();
  std::size_t cursor = 0;
  std::size_t p = 0;
  while (p < text.size()) {
    // Opening: every annotation that starts at p.
    for (; cursor < sorted.size() && sorted[cursor].start == p; ++cursor) {
      const Annotation& a = sorted[cursor];
      sink.Open(a.open);
      if (a.end == a.start) {
        sink.Close(a.open);
      } else {
        open.push_back(&a);
      }
    }
    // The bytes up to the next start or end go out in one piece. An open
    // annotation whose end lies at or before p never closes.
    std::size_t next = text.size();
    if (cursor < sorted.size()) next = std::min(next, sorted[cursor].start);
    for (const Annotation* a : open) {
      if (a->end > p) next = std::min(next, a->end);
    }
    sink.Text(text.substr(p, next - p));
    p = next;

    // Closing: every annotation that ends after the byte just written.
    ended.clear();
    std::size_t min_start = p;
    for (std::size_t i = open.size(); i-- > 0;) {
      if (open[i]->end == p) {
        ended.push_back(open[i]);
        min_start = std::min(min_start, open[i]->start);
        open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    if (ended.empty()) continue;
    // Annotations still open that started after the earliest ended one do not
    // nest around it: close them first and open them again afterwards.
    std::size_t first_crossing = open.size();
    while (first_crossing > 0 && open[first_crossing - 1]->start > min_start) --first_crossing;
    for (std::size_t i = open.size(); i-- > first_crossing;) sink.Close(open[i]->open);
    for (const Annotation* a : ended) sink.Close(a->open);
    for (std::size_t i = first_crossing; i < open.size(); ++i) sink.Open(open[i]->open);
  }
  if (open.empty()) return true;
  for (std::size_t i = open.size(); i-- > 0;) sink.Close(open[i]->open);
  return false;
}

template <typename Sink>
bool ApplyAnnotations(std::string_view text, std::span<const Annotation> sorted, Sink& sink) {
  ApplyRoom room;
  return ApplyAnnotations(text, sorted, sink, room);
}

}  // namespace inkfold::highlight
