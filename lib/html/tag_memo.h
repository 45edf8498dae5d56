#pragma once
// The walk's memo of the tags it has met: a tag's outcome is a function of
// its bytes, so a tag met again is done as it was the first time without
// being read again. Look-ups are inline, as the walk makes one a tag.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "lib/html/byte_compare.h"

namespace inkfold::html::detail {

// What a tag does, decided from the tag alone; the walk's apply() carries it
// out in the state of the walk.
struct TagOutcome {
  enum Action : unsigned char {
    kNothing,
    kOpenDropped,   // a content-dropping start tag
    kWaitForEnd,    // a start tag removed for want of attributes: remove its end tag too
    kWriteStart,    // `markup` when not in a dropped region
    kEnd,           // an end tag of an allowed element
    kCloseDropped,  // an end tag of a content-dropping element
  };
  Action action = kNothing;
  // The policy's own name of the element (kWaitForEnd, kEnd).
  std::string_view name;
  // kWriteStart, kEnd: the tag as written, at [begin, begin + size) of the walk's markup_.
  std::uint32_t markup_begin = 0, markup_size = 0;
};

// A hash of tag bytes, eight bytes at a time: tags run longer than the
// names of the policy's maps.
inline std::uint64_t HashTag(std::string_view tag) {
  std::uint64_t h = tag.size() * 0x9e3779b97f4a7c15u;
  std::size_t i = 0;
  for (; i + 8 <= tag.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, tag.data() + i, 8);
    h = (h ^ w) * 0xff51afd7ed558ccdu;
    h ^= h >> 29;
  }
  // The last bytes: the last eight, overlapping what came before, or for a
  // short tag its first and last four (a tag has at least three bytes).
  std::uint64_t w = 0;
  if (tag.size() >= 8) {
    std::memcpy(&w, tag.data() + tag.size() - 8, 8);
  } else if (tag.size() >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, tag.data(), 4);
    std::memcpy(&b, tag.data() + tag.size() - 4, 4);
    w = a | std::uint64_t{b} << 32;
  } else {
    for (char c : tag) w = w << 8 | static_cast<unsigned char>(c);
  }
  h = (h ^ w) * 0xc4ceb9fe1a85ec53u;
  return h ^ (h >> 32);
}

// The remembered tags of one walk, with what each did.
class TagMemo {
 public:
  // Tags longer than this, and tags beyond this many distinct ones, are
  // checked afresh each time, which bounds what the walk remembers.
  static constexpr std::size_t kMaxRememberedTag = 512;
  static constexpr std::size_t kMaxRememberedTags = 8192;
  static constexpr std::size_t kMaxRememberedBytes = 512 * 1024;
  static constexpr std::size_t kLookupWindow = 1024;

  // Whether tags are still looked up (see CountLookup()).
  bool Remembering() const { return remembering_; }
  // How many tags are remembered.
  std::size_t size() const { return seen_.size(); }

  // The outcome remembered for the tag `bytes`, whose HashTag() is `hash`, or
  // null.
  const TagOutcome* Find(std::string_view bytes, std::uint64_t hash) const {
    if (seen_.empty()) return nullptr;
    const std::size_t mask = seen_index_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const std::uint32_t slot = seen_index_[i];
      if (slot == 0) return nullptr;
      const Seen& s = seen_[slot - 1];
      if (s.hash == hash && s.size == bytes.size() &&
          SameBytes(seen_bytes_.data() + s.begin, bytes.data(), bytes.size()))
        return &s.outcome;
    }
  }

  // A fragment whose tags rarely repeat (fewer than one in four of a run of
  // lookups) is walked on without remembering, at the cost it had before.
  void CountLookup(bool hit) {
    hits_ += hit;
    if (++lookups_ < kLookupWindow) return;
    if (4 * hits_ < kLookupWindow) remembering_ = false;
    lookups_ = hits_ = 0;
  }

  // Remembers what the tag with `bytes` (empty: not a function of its bytes)
  // did, unless the walk remembers enough already; false when it does not.
  bool Remember(std::string_view bytes, std::uint64_t hash, const TagOutcome& outcome);

 private:
  // The remembered tags: their bytes (copied: the input of a call does not
  // outlive it) and outcomes, found through an open-addressed index at most
  // half full; slot 0 means empty.
  struct Seen {
    std::uint32_t begin, size;  // the bytes, in seen_bytes_
    std::uint64_t hash;
    TagOutcome outcome;
  };

  void place(std::uint64_t hash, std::uint32_t slot);

  std::vector<Seen> seen_;
  std::string seen_bytes_;  // the bytes of the remembered tags, one after another
  std::vector<std::uint32_t> seen_index_;
  bool remembering_ = true;
  std::size_t lookups_ = 0, hits_ = 0;
};

}  // namespace inkfold::html::detail
