#pragma once
// Internals shared by the sanitizer's source files.

#include <string_view>

#include "lib/html/policy.h"

namespace inkfold::html::detail {

// Whether the walk, started afresh on `tag` alone, writes it as it stands
// and ends where it began: nothing dropped, no removed start tag waiting for
// its end tag.
bool WalkWritesAsItStands(const Policy& policy, std::string_view tag);

}  // namespace inkfold::html::detail
