// Placeholder until the sanitizer lands: passes the fragment through.
#include "markdown/output_policy.h"

namespace inkfold::markdown {

std::string SanitizeOutput(std::string_view fragment) { return std::string(fragment); }

}  // namespace inkfold::markdown
