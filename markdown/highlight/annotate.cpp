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

}  // namespace inkfold::highlight
