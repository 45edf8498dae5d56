// Clean-ups of an edit script, in units: the merge clean-up every result gets
// and the semantic clean-up of the line pass. Both run in linear time.

#include <algorithm>

#include "lib/diff/diff_internal.h"

namespace inkfold::diff::detail {

void CleanupMerge(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b,
                  std::vector<Edit>& edits) {
  std::vector<Edit> scratch;
  CleanupMergeReusing(a, b, edits, scratch);
}

void CleanupMergeReusing(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b,
                         std::vector<Edit>& edits, std::vector<Edit>& scratch) {
  std::vector<Edit>& out = scratch;
  out.clear();
  out.reserve(edits.size());
  std::uint32_t a_pos = 0, b_pos = 0;  // start of the next unread edit in each text
  std::size_t i = 0;
  while (i < edits.size()) {
    if (edits[i].op == Op::kEqual) {
      AppendEdit(out, Op::kEqual, edits[i].length);
      a_pos += edits[i].length;
      b_pos += edits[i].length;
      ++i;
      continue;
    }
    // A run of removed and added edits: the removed units are contiguous in a,
    // the added ones in b.
    std::uint32_t removed = 0, added = 0;
    for (; i < edits.size() && edits[i].op != Op::kEqual; ++i) {
      (edits[i].op == Op::kRemoved ? removed : added) += edits[i].length;
    }
    std::uint32_t suffix = 0;
    if (removed != 0 && added != 0) {
      const std::uint32_t prefix = CommonPrefix(&a[a_pos], removed, &b[b_pos], added);
      AppendEdit(out, Op::kEqual, prefix);
      a_pos += prefix, b_pos += prefix, removed -= prefix, added -= prefix;
      suffix = CommonSuffix(&a[a_pos], removed, &b[b_pos], added);
      removed -= suffix, added -= suffix;
    }
    AppendEdit(out, Op::kRemoved, removed);
    AppendEdit(out, Op::kAdded, added);
    AppendEdit(out, Op::kEqual, suffix);
    a_pos += removed + suffix;
    b_pos += added + suffix;
  }
  edits.swap(out);
}

void CleanupSemantic(std::vector<Edit>& edits) {
  // Each item is a change (removed and added units) followed by an equal
  // stretch; the first item's change may be empty. Equal stretches are folded
  // left to right with a stack, so a fold that enlarges a change lets the
  // stretch before it be folded too, and every stretch is looked at again only
  // when its neighbour grew.
  struct Item {
    std::uint32_t removed = 0, added = 0, equal = 0;
  };
  std::vector<Item> stack;
  stack.emplace_back();
  auto absorbs = [](const Item& left, const Item& right) {
    return left.equal != 0 && left.equal <= std::max(left.removed, left.added) &&
           left.equal <= std::max(right.removed, right.added);
  };
  auto fold = [&] {
    while (stack.size() >= 2 && absorbs(stack[stack.size() - 2], stack.back())) {
      const Item right = stack.back();
      stack.pop_back();
      Item& left = stack.back();
      left.removed += left.equal + right.removed;
      left.added += left.equal + right.added;
      left.equal = right.equal;
    }
  };
  for (const Edit& e : edits) {
    if (e.length == 0) continue;
    if (e.op == Op::kEqual) {
      stack.back().equal += e.length;
      continue;
    }
    if (stack.back().equal != 0) stack.emplace_back();
    (e.op == Op::kRemoved ? stack.back().removed : stack.back().added) += e.length;
    fold();
  }
  edits.clear();
  for (const Item& item : stack) {
    AppendEdit(edits, Op::kRemoved, item.removed);
    AppendEdit(edits, Op::kAdded, item.added);
    AppendEdit(edits, Op::kEqual, item.equal);
  }
}

}  // namespace inkfold::diff::detail
