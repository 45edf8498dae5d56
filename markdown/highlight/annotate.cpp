#include "markdown/highlight/annotate.h"

#include <algorithm>
#include <utility>

namespace inkfold::highlight {
namespace {

bool before(const Annotation& x, const Annotation& y) {
  if (x.start != y.start) return x.start < y.start;
  if (x.end != y.end) return x.end > y.end;
  return x.inner_rank < y.inner_rank;
}

}  // namespace

void SortAnnotations(std::vector<Annotation>& annotations) {
  std::vector<Annotation> buffer;
  SortAnnotations(annotations, buffer);
}

// A natural merge sort: the runs already in order are merged in pairs, the
// earlier run's annotations first among equals, until one run is left. The
// annotations of a highlighter come in a few such runs.
void SortAnnotations(std::vector<Annotation>& annotations, std::vector<Annotation>& buffer) {
  const std::size_t size = annotations.size();
  // Where the run in order that starts at `from` ends.
  auto runEnd = [size](const Annotation* run, std::size_t from) {
    while (++from < size && !before(run[from], run[from - 1])) {
    }
    return from;
  };
  if (size < 2 || runEnd(annotations.data(), 0) == size) return;
  buffer.resize(size);
  Annotation* from = annotations.data();
  Annotation* to = buffer.data();
  for (std::size_t runs = 0; runs != 1; std::swap(from, to)) {
    runs = 0;
    for (std::size_t begin = 0; begin < size; ++runs) {
      const std::size_t middle = runEnd(from, begin);
      const std::size_t end = middle < size ? runEnd(from, middle) : size;
      std::merge(from + begin, from + middle, from + middle, from + end, to + begin, before);
      begin = end;
    }
  }
  if (from != annotations.data()) std::copy(from, from + size, annotations.data());
}

}  // namespace inkfold::highlight
