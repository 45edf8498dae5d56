#pragma once
// The last stage of Markdown: the fragment cut to the output policy's
// allow-list.

#include <string>
#include <string_view>

namespace inkfold::markdown {

// Applies the process-wide output policy to a rendered fragment.
std::string SanitizeOutput(std::string_view fragment);

}  // namespace inkfold::markdown
