// Filling the walk's memo of tags: what is looked up on every tag is inline
// in the header.
#include "lib/html/tag_memo.h"

namespace inkfold::html::detail {

// Stores a tag's bytes and outcome, then indexes them by hash for Find(); a refused tag changes
// nothing. Duplicates are not checked for.
bool TagMemo::Remember(std::string_view bytes, std::uint64_t hash, const TagOutcome& outcome) {
  if (bytes.empty() || bytes.size() > kMaxRememberedTag || seen_.size() >= kMaxRememberedTags ||
      seen_bytes_.size() + bytes.size() > kMaxRememberedBytes)
    return false;
  if (seen_index_.empty()) seen_index_.assign(256, 0);
  // With 256 slots, the 129th tag gives 258 > 256 and doubles the index. The free slots left are
  // what end the probing in Find() and place().
  if (2 * (seen_.size() + 1) > seen_index_.size()) {
    seen_index_.assign(2 * seen_index_.size(), 0);
    for (std::size_t k = 0; k < seen_.size(); ++k)
      place(seen_[k].hash, static_cast<std::uint32_t>(k + 1));
  }
  // Must precede the append: the old length of seen_bytes_ is where this tag begins.
  seen_.push_back({static_cast<std::uint32_t>(seen_bytes_.size()),
                   static_cast<std::uint32_t>(bytes.size()), hash, outcome});
  seen_bytes_.append(bytes);
  place(hash, static_cast<std::uint32_t>(seen_.size()));
  return true;
}

void TagMemo::place(std::uint64_t hash, std::uint32_t slot) {
  // The size is 256 doubled some number of times, a power of two, so the mask wraps the probe.
  const std::size_t mask = seen_index_.size() - 1;
  std::size_t i = hash & mask;
  while (seen_index_[i] != 0) i = (i + 1) & mask;
  seen_index_[i] = slot;
}

}  // namespace inkfold::html::detail
