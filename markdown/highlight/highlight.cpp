/*
 * Picks a highlighter by language name and returns its markup as a fresh Result or appends it to
 * the caller's buffer; the Result forms wrap the append forms.
 */
#include "markdown/highlight/highlight.h"

namespace inkfold::highlight {
namespace {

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

// Keep these tests in step with HighlightCode, or the two entry points give different markup for
// one language.
bool AppendHighlighted(std::string& out, std::string_view code, std::string_view language,
                       DiffBudget* budget) {
  if (isGo(language)) {
    AppendGo(out, code);
    // AppendGo turns even malformed bytes into tokens, so it has no failure to report.
    return true;
  }
  if (language == "diff") return AppendDiff(out, code, budget);
  AppendGeneric(out, code);
  return true;
}

Result HighlightGo(std::string_view code) {
  Result result;
  AppendGo(result.markup, code);
  result.highlighted = true;
  return result;
}

Result HighlightGeneric(std::string_view code) {
  Result result;
  AppendGeneric(result.markup, code);
  result.highlighted = true;
  return result;
}

Result HighlightDiff(std::string_view code, DiffBudget* budget) {
  Result result;
  // On false, AppendDiff has cut the string back to its starting size, here zero, so markup stays
  // empty.
  result.highlighted = AppendDiff(result.markup, code, budget);
  return result;
}

}  // namespace inkfold::highlight
