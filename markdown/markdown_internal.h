#pragma once
// For tests, tools and start-up: the conversion without its sanitizing
// stage, and the building of its fixed tables.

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

// Builds the parser's fixed tables now rather than on first use (the
// highlighters' tables are constant, the output policy has its own
// CompilePatterns).
void PrepareTables();

}  // namespace inkfold::markdown
