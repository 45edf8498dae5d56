#include "markdown/scan_memo.h"

#include <cstring>
#include <string_view>

namespace inkfold::markdown::detail {
namespace {

// A closing fence line at the start of `data`: up to 3 spaces, exactly the
// opening run, then only spaces and LF.
bool isClosingFence(std::string_view data, Fence fence) {
  std::size_t i = 0;
  while (i < 3 && i < data.size() && data[i] == ' ') ++i;
  const std::size_t start = i;
  while (i < data.size() && data[i] == fence.c) ++i;
  if (i - start != fence.count) return false;
  while (i < data.size() && data[i] == ' ') ++i;
  return i < data.size() && data[i] == '\n';
}

}  // namespace

const char* ForwardFinder::Find(const char* from, const char* end) {
  if (valid_ && from >= from_) {
    // No needle starts between from_ and found_, so the hit also serves later starts up to it.
    // With "-->" found at offset 40, a query ending at 42 gets nullptr, as the hit ends at 43.
    if (found_ != nullptr && from <= found_) {
      return found_ + needle_.size() <= end ? found_ : nullptr;
    }
    // A miss says nothing about bytes past the old end, where a needle may lie or finish.
    if (found_ == nullptr && end <= end_) return nullptr;
  }
  const char* result = nullptr;
  if (from < end) {
    const std::string_view hay(from, static_cast<std::size_t>(end - from));
    const std::size_t at = hay.find(needle_);
    if (at != std::string_view::npos) result = from + at;
  }
  valid_ = true, from_ = from, end_ = end, found_ = result;
  return result;
}

const char* ByteFinder::search(Entry& e, char c, const char* from, const char* end) {
  const char* result = nullptr;
  if (from < end)
    result = static_cast<const char*>(std::memchr(from, c, static_cast<std::size_t>(end - from)));
  // The byte is stored because bytes sharing the last slot evict one another.
  e.generation = generation_, e.c = c, e.from = from, e.end = end, e.found = result;
  return result;
}

const char* FenceMemo::FindClosing(Fence fence, const char* from, const char* end) {
  const std::uint64_t key =
      (static_cast<std::uint64_t>(fence.count) << 1) | (fence.c == '~' ? 1 : 0);
  Entry* entry = nullptr;
  for (std::size_t i = 0; i < used_; ++i) {
    if (slots_[i].key == key) {
      entry = &slots_[i];
      break;
    }
  }
  if (entry == nullptr && used_ == kSlots) {
    if (auto it = more_.find(key); it != more_.end()) entry = &it->second;
  }
  if (entry != nullptr && from >= entry->from &&
      (entry->found == nullptr || from <= entry->found)) {
    return entry->found;
  }
  // A closing line holds the fence's byte within its first 4 bytes, so only
  // the lines where that byte comes first are looked at: the search goes
  // from one such byte to the next rather than from line to line.
  const char* found = nullptr;
  for (const char* p = from; p < end;) {
    const char* hit =
        static_cast<const char*>(std::memchr(p, fence.c, static_cast<std::size_t>(end - p)));
    if (hit == nullptr) break;
    // The start of the line `hit` is on, if only up to 3 spaces lie between.
    const char* line = hit;
    while (line > from && line[-1] == ' ' && hit - line < 3) --line;
    if ((line == from || line[-1] == '\n') &&
        isClosingFence(std::string_view(line, static_cast<std::size_t>(end - line)), fence)) {
      found = line;
      break;
    }
    // No later byte of this line comes first on it.
    const void* lf = std::memchr(hit, '\n', static_cast<std::size_t>(end - hit));
    if (lf == nullptr) break;
    p = static_cast<const char*>(lf) + 1;
  }
  if (entry == nullptr) {
    entry = used_ < kSlots ? &slots_[used_++] : &more_[key];
    entry->key = key;
  }
  entry->from = from, entry->found = found;
  return found;
}

}  // namespace inkfold::markdown::detail
