#pragma once
// Annotations on byte ranges of a text, and the applier that writes the text
// with their markup woven in.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace inkfold::highlight {

struct Annotation {
  std::size_t start;  // first byte covered
  std::size_t end;    // one past the last byte covered
  // Markup written when the annotation opens and closes. The views must stay
  // valid while the annotation is used (they are literals in practice).
  std::string_view open;
  std::string_view close;
  int inner_rank;  // among identical ranges, the smaller opens first
};

// Sorts by start (smaller first), then by end (greater first), then by inner
// rank (smaller first); annotations equal in all three keep their order.
void SortAnnotations(std::vector<Annotation>& annotations);

// Appends `text` through `escape`, the escape of text bytes.
using TextEscape = void (*)(std::string& out, std::string_view text);

// Appends `text` to `out` through `escape`, with the opening and closing
// markup of `sorted` (ordered as SortAnnotations leaves them) at their byte
// offsets. An annotation whose end equals its start is opened and closed at
// once; one that starts at or after the end of the text is never written.
// Where annotations end that do not nest, the ones opened later and still open
// are closed first and opened again afterwards. Returns false when an
// annotation is still open after the last byte; its closing markup (most
// recent first) has then been written all the same.
bool ApplyAnnotations(std::string_view text, std::span<const Annotation> sorted, TextEscape escape,
                      std::string& out);

}  // namespace inkfold::highlight
