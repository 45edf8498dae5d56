#pragma once
// Internals of the text diff shared between its files and its tests.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "lib/diff/diff.h"

namespace inkfold::diff::detail {

// Splits `text` into units: each well-formed UTF-8 sequence gives its code
// point, each other byte the value 0x110000 plus the byte, so that it equals
// only the same stray byte. `offsets` gets the byte offset of every unit and,
// last, the size of the text.
void DecodeUnits(std::string_view text, std::vector<std::uint32_t>& units,
                 std::vector<std::uint32_t>& offsets);

// Appends an edit of `length` units, joined to the last one when that has the
// same op; an empty edit is dropped.
inline void AppendEdit(std::vector<Edit>& out, Op op, std::uint32_t length) {
  if (length == 0) return;
  if (!out.empty() && out.back().op == op) {
    out.back().length += length;
  } else {
    out.push_back({op, length});
  }
}

// Length of the longest common prefix (suffix) of two unit runs. Inline:
// each part of a search takes both.
inline std::uint32_t CommonPrefix(const std::uint32_t* a, std::uint32_t n, const std::uint32_t* b,
                                  std::uint32_t m) {
  const std::uint32_t limit = n < m ? n : m;
  std::uint32_t i = 0;
  while (i < limit && a[i] == b[i]) ++i;
  return i;
}
inline std::uint32_t CommonSuffix(const std::uint32_t* a, std::uint32_t n, const std::uint32_t* b,
                                  std::uint32_t m) {
  const std::uint32_t limit = n < m ? n : m;
  std::uint32_t i = 0;
  while (i < limit && a[n - 1 - i] == b[m - 1 - i]) ++i;
  return i;
}

// The merge clean-up of `edits`, an edit script from units `a` to units `b`:
// drops empty edits, joins each run of removed and added edits between two
// equal ones into one removed and one added edit (in that order), moves the
// prefix and suffix common to those two into the equal edits beside them, and
// joins neighbouring equal edits.
void CleanupMerge(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b,
                  std::vector<Edit>& edits);
// The same with the space for the result taken from `scratch`, which gets the
// edits it was given in return.
void CleanupMergeReusing(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b,
                         std::vector<Edit>& edits, std::vector<Edit>& scratch);

// The semantic clean-up: an equal stretch no longer than the larger side of
// the change before it and no longer than the larger side of the change after
// it is absorbed into the changes, until no such stretch is left. The result
// lists, for each change, its removed edit before its added edit.
void CleanupSemantic(std::vector<Edit>& edits);

// Whether the search may take eight diagonals at a time where the processor
// can (the default); both ways give the same results. For tests.
void UseWideSearch(bool wide);

// Whether a part whose shorter run has at most 64 units is searched with
// tables of common subsequence lengths, a bit per unit (the default), or step
// by step; both ways give the same results. For tests.
void UseNarrowSearch(bool narrow);

// Whether a part of `n` and `m` units goes to that search: its shorter run has
// at most 64 units and its longer one at most 1024.
bool NarrowSearchFits(std::uint32_t n, std::uint32_t m);

}  // namespace inkfold::diff::detail
