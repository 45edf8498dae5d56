// Placeholder until the parser lands.
#include "markdown/markdown.h"

#include "markdown/output_policy.h"

namespace inkfold::markdown {

std::string Markdown(std::string_view document) { return SanitizeOutput(std::string(document.empty() ? "" : "")); }

}  // namespace inkfold::markdown
