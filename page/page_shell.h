#pragma once
// The fixed page text around a converted fragment.

#include <string>
#include <string_view>

namespace inkfold::page {

// Appends the page shell with `title` in its title element. The shell ends
// with the opening article tag (no line feed), so the fragment follows.
void AppendPageShell(std::string& out, std::string_view title);

// The shell as the text before the title and the text after it, so that a
// reply can send both from where they are compiled in.
struct PageShellParts {
  std::string_view before_title;
  std::string_view after_title;
};
PageShellParts PageShell();

// Closes what the shell opened.
inline constexpr std::string_view kPageClose = "</article></body></html>";

// Appends the error block: "<pre>inkfold err:\n", `message` with & < > " '
// escaped, "</pre>".
void AppendErrorBlock(std::string& out, std::string_view message);

}  // namespace inkfold::page
