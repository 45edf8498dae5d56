#include "markdown/highlight/highlight.h"

namespace inkfold::highlight {

Result HighlightCode(std::string_view code, std::string_view language, DiffBudget* budget) {
  if (language == "go" || language == "Go" || language == "golang" ||
      language == "Go-unformatted") {
    return HighlightGo(code);
  }
  if (language == "diff") return HighlightDiff(code, budget);
  return HighlightGeneric(code);
}

}  // namespace inkfold::highlight
