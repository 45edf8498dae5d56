#pragma once
// For tests, tools and start-up: the conversion without its sanitizing
// stage, and the building of its fixed tables.

#include <functional>
#include <string>
#include <string_view>

#include "markdown/hooks.h"

namespace inkfold::markdown {

// The fragment the page renderer makes of `document`, before sanitizing.
std::string RenderUnsanitized(std::string_view document);

// The fragment the base renderer alone makes of `document`: the dialect's
// own markup, with no hook replaced and no sanitizing.
std::string RenderBase(std::string_view document);

// Parses `document` by the page dialect, calling the hooks of `renderer`.
std::string Parse(std::string_view document, Renderer& renderer);
// The same, writing through `writing` (one that writes the page sanitized,
// say).
std::string Parse(std::string_view document, Renderer& renderer, Writing& writing);
// The same for a document the parser may rewrite as it normalises it,
// handing the output to `flush` in pieces: between top-level blocks once
// at least `flush_bytes` have gathered. `flush` takes out of the buffer
// what it consumes; the rest stays before what follows. When it returns
// false, parsing stops there. Returns what is left at the end.
std::string Parse(std::string&& document, Renderer& renderer, std::size_t flush_bytes,
                  const std::function<bool(std::string&)>& flush);
// Builds the parser's fixed tables now rather than on first use (the
// highlighters' tables are constant, the output policy has its own
// CompilePatterns), and checks with the full walk that the policy writes
// every one of the renderers' own tags as it stands, which conversions
// otherwise take on trust (detail::OwnTrust). Call it before converting.
void PrepareTables();

}  // namespace inkfold::markdown
