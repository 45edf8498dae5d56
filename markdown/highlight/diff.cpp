// Placeholder: reports "not highlighted" until the highlighter lands.
#include "markdown/highlight/highlight.h"

namespace inkfold::highlight {

Result HighlightDiff(std::string_view) { return {}; }

}  // namespace inkfold::highlight
