#pragma once
// The last stage of Markdown: the fragment cut to the output policy's
// allow-list.

#include <string>
#include <string_view>

#include "lib/html/policy.h"

namespace inkfold::markdown {

// The process-wide output policy. Built on the first call and never
// destroyed; call it once at start, before serving, so that every later
// call only reads it.
const html::Policy& OutputPolicy();

// Applies the process-wide output policy to a rendered fragment.
std::string SanitizeOutput(std::string_view fragment);

}  // namespace inkfold::markdown
