// The annotation applier. It moves from one event (a start or an end) to the
// next and escapes the bytes between them in one piece, so its cost is linear
// in the text plus the annotations times the number open at a time.

#include "markdown/highlight/annotate.h"

#include <algorithm>

namespace inkfold::highlight {

void SortAnnotations(std::vector<Annotation>& annotations) {
  std::stable_sort(annotations.begin(), annotations.end(),
                   [](const Annotation& x, const Annotation& y) {
                     if (x.start != y.start) return x.start < y.start;
                     if (x.end != y.end) return x.end > y.end;
                     return x.inner_rank < y.inner_rank;
                   });
}

bool ApplyAnnotations(std::string_view text, std::span<const Annotation> sorted, TextEscape escape,
                      std::string& out) {
  std::vector<const Annotation*> open;  // in the order opened
  std::vector<const Annotation*> ended;
  std::size_t cursor = 0;
  std::size_t p = 0;
  while (p < text.size()) {
    // Opening: every annotation that starts at p.
    for (; cursor < sorted.size() && sorted[cursor].start == p; ++cursor) {
      const Annotation& a = sorted[cursor];
      out.append(a.open);
      if (a.end == a.start) {
        out.append(a.close);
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
    escape(out, text.substr(p, next - p));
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
    for (std::size_t i = open.size(); i-- > first_crossing;) out.append(open[i]->close);
    for (const Annotation* a : ended) out.append(a->close);
    for (std::size_t i = first_crossing; i < open.size(); ++i) out.append(open[i]->open);
  }
  if (open.empty()) return true;
  for (std::size_t i = open.size(); i-- > 0;) out.append(open[i]->close);
  return false;
}

}  // namespace inkfold::highlight
