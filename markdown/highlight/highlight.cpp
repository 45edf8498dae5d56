/*
 * Picks a highlighter by language name and either appends to the caller's page or fills a fresh
 * one and releases its text as a Result. Both routes end in the same Append functions, and only
 * the diff one can decline.
 */
#include "markdown/highlight/highlight.h"

#include <utility>

namespace inkfold::highlight {
namespace {

// Case matters: "GO" matches none of these and ends up in the generic highlighter.
bool isGo(std::string_view language) {
  return language == "go" || language == "Go" || language == "golang" ||
         language == "Go-unformatted";
}

}  // namespace

Result HighlightCode(std::string_view code, std::string_view language, DiffBudget* budget) {
  if (isGo(language)) return HighlightGo(code);
  if (language == "diff") return HighlightDiff(code, budget);
  return HighlightGeneric(code);
}

bool AppendHighlighted(markdown::PageOut& out, std::string_view code, std::string_view language,
                       DiffBudget* budget) {
  if (isGo(language)) {
    AppendGo(out, code);
    return true;
  }
  // On false, AppendDiff has already cut `out` back to its size on entry, so the caller can write
  // the escaped code there.
  if (language == "diff") return AppendDiff(out, code, budget);
  AppendGeneric(out, code);
  return true;
}

// The highlighters write the same bytes whether the page is written
// sanitized or as it stands: own tags and code text.
Result HighlightGo(std::string_view code) {
  markdown::Writing writing;
  markdown::PageOut out(writing);
  AppendGo(out, code);
  return {std::move(out).Release(), true};
}

Result HighlightGeneric(std::string_view code) {
  markdown::Writing writing;
  markdown::PageOut out(writing);
  AppendGeneric(out, code);
  return {std::move(out).Release(), true};
}

Result HighlightDiff(std::string_view code, DiffBudget* budget) {
  markdown::Writing writing;
  markdown::PageOut out(writing);
  // An annotation still open after the last byte makes this false, and the markup released below
  // then holds no partial spans.
  const bool highlighted = AppendDiff(out, code, budget);
  return {std::move(out).Release(), highlighted};
}

}  // namespace inkfold::highlight
