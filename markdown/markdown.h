#pragma once
// Markdown conversion: document bytes in, sanitized HTML fragment out.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace inkfold::markdown {

// Converts one whole document. Never fails: malformed input degrades to
// text, bytes that are not UTF-8 pass through. Safe to call from many
// threads at once.
std::string Markdown(std::string_view document);

// The same conversion, handing the fragment to `sink` in order, in pieces
// of at least `piece_bytes` but the last (a piece ends between top-level
// blocks, so one long block makes one long piece), so that the whole
// fragment is never held. `sink` returns false to stop the conversion:
// nothing more is made or handed on, and the result is false.
bool Markdown(std::string_view document, std::size_t piece_bytes,
              const std::function<bool(std::string_view)>& sink);

}  // namespace inkfold::markdown
