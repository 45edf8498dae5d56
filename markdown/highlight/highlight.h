#pragma once
// Code highlighting: the language dispatch and the three highlighters.

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/diff/diff.h"
#include "markdown/highlight/annotate.h"
#include "markdown/page_out/page_out.h"

namespace inkfold::highlight {

struct Result {
  std::string markup;        // meaningful only when highlighted
  bool highlighted = false;  // false: write the code text escaped instead
};

// The time the diff comparisons of one document may take between them. Each
// comparison may take up to a second; once a document's comparisons have
// used up this budget, the rest of them fall back at once (whole removed and
// added runs), so no document can hold a thread for more than about a second
// of diffing, however many changed groups it holds.
class DiffBudget {
 public:
  // `clock` (null: the steady clock) times the comparisons and must outlive
  // the budget; tests pass one that runs out on purpose.
  explicit DiffBudget(std::chrono::nanoseconds total = std::chrono::seconds(1),
                      diff::Clock* clock = nullptr)
      : left_(total), clock_(clock != nullptr ? clock : &diff::SteadyClock()) {}
  DiffBudget(const DiffBudget&) = delete;
  DiffBudget& operator=(const DiffBudget&) = delete;

  std::chrono::nanoseconds left() const { return left_; }
  diff::Clock& clock() const { return *clock_; }
  void Spend(std::chrono::nanoseconds time) {
    left_ = time >= left_ ? std::chrono::nanoseconds::zero() : left_ - time;
  }
  // Gives back what was spent since left() was `left`.
  void Restore(std::chrono::nanoseconds left) { left_ = left; }

  // The differ of the document's comparisons, made at the first of them:
  // its scratch space grows once for them all.
  diff::Differ& differ() {
    if (!differ_) differ_.emplace(diff::Options{.clock = clock_});
    return *differ_;
  }

 private:
  std::chrono::nanoseconds left_;
  diff::Clock* clock_;
  std::optional<diff::Differ> differ_;
};

// Routes by `language`, compared byte for byte: "go", "Go", "golang" and
// "Go-unformatted" to the Go highlighter, "diff" to the diff highlighter,
// anything else (the empty text included) to the generic highlighter.
// `budget`, when given, is shared by the diff comparisons of one document.
Result HighlightCode(std::string_view code, std::string_view language,
                     DiffBudget* budget = nullptr);

// The same markup written to `out`, which saves a buffer and a copy per
// block. Returns false, with `out` as it was, where the result would not be
// highlighted.
bool AppendHighlighted(markdown::PageOut& out, std::string_view code, std::string_view language,
                       DiffBudget* budget = nullptr);

// The highlighters themselves, each over the whole code text.
Result HighlightGo(std::string_view code);
Result HighlightGeneric(std::string_view code);
Result HighlightDiff(std::string_view code, DiffBudget* budget = nullptr);

// The highlighters appending to `out`; the diff highlighter returns false,
// with `out` as it was, where it declines.
void AppendGo(markdown::PageOut& out, std::string_view code);
void AppendGeneric(markdown::PageOut& out, std::string_view code);
bool AppendDiff(markdown::PageOut& out, std::string_view code, DiffBudget* budget = nullptr);

}  // namespace inkfold::highlight
