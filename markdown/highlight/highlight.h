#pragma once
// Code highlighting: the language dispatch and the three highlighters.

#include <string>
#include <string_view>

namespace inkfold::highlight {

struct Result {
  std::string markup;        // meaningful only when highlighted
  bool highlighted = false;  // false: write the code text escaped instead
};

// Routes by `language`, compared byte for byte: "go", "Go", "golang" and
// "Go-unformatted" to the Go highlighter, "diff" to the diff highlighter,
// anything else (the empty text included) to the generic highlighter.
Result HighlightCode(std::string_view code, std::string_view language);

// The highlighters themselves, each over the whole code text.
Result HighlightGo(std::string_view code);
Result HighlightGeneric(std::string_view code);
Result HighlightDiff(std::string_view code);

}  // namespace inkfold::highlight
