#pragma once
// Markdown conversion: document bytes in, sanitized HTML fragment out.

#include <string>
#include <string_view>

namespace inkfold::markdown {

// Converts one whole document. Never fails: malformed input degrades to
// text, bytes that are not UTF-8 pass through. Safe to call from many
// threads at once.
std::string Markdown(std::string_view document);

}  // namespace inkfold::markdown
