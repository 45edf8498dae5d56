#pragma once
// The trusted-tag index: a writer's own tags, checked once against the
// policy, that the sanitizing walk copies as they stand instead of reading
// them. Found by their first bytes with a few word compares.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/html/policy.h"

namespace inkfold::html {

class StreamingSanitizer;

// Tags whose sanitized form is the tag itself and which change nothing of
// the walk's state: for a writer that knows the markup it makes, such as a
// renderer's own fixed tags. Each tag offered is checked against `policy`
// by the full walk when the set is built, and only those that pass are
// kept, so a wrong offer costs speed, never a byte of output. The walk copies
// a kept tag as it stands wherever it meets its exact bytes at the start of
// markup in the data state, outside dropped content (an end tag not while
// its element's start tag waits to be removed). Build once, share freely.
class TrustedTags {
 public:
  TrustedTags(const Policy& policy, std::span<const std::string_view> tags);

  // The tags offered are vouched for: checked already, by the full walk
  // over the same policy, to come out as they stand (as a test can check a
  // fixed table of them). Only their form is checked here (one whole tag
  // read in the data state that leaves the tokenizer there), not what the
  // policy makes of them, which can take compiling its patterns: a tag
  // vouched for wrongly is copied as it stands.
  struct VouchedFor {};
  TrustedTags(const Policy& policy, std::span<const std::string_view> tags, VouchedFor);

  // Whether `tag` passed the check.
  bool Contains(std::string_view tag) const { return find(tag) != nullptr; }
  // How many of the tags offered passed it.
  std::size_t size() const { return tags_.size(); }

  // The longest tag kept: longer ones are never offered a look-up.
  static constexpr std::size_t kMaxTag = 64;
  // At most this many are kept: the index holds 16-bit slots.
  static constexpr std::size_t kMaxTags = 4096;

 private:
  // For its walk (a member), which looks kept tags up where it reads text.
  friend class StreamingSanitizer;

  struct Entry {
    std::uint64_t w0, w1, w2;   // the first 24 bytes, zero past the end
    std::uint32_t begin, size;  // the bytes, in bytes_
    // For an end tag, the policy's name of its element; empty for start tags.
    std::string_view end_of;
  };
  // The kept tag that is exactly `tag`, or null.
  const Entry* find(std::string_view tag) const;
  // The kept tag that begins at in[lt] (a "<"), or null.
  const Entry* findAt(std::string_view in, std::size_t lt) const;
  const Entry* find(const char* p, std::size_t size, std::uint64_t w0, std::uint64_t w1,
                    std::uint64_t w2) const;
  void build(const Policy& policy, std::span<const std::string_view> tags, bool walk);

  std::string bytes_;
  std::vector<Entry> tags_;
  std::vector<std::uint16_t> index_;  // open-addressed, slot 0 empty
  int index_shift_ = 0;               // 64 less the index's bits
  // A filter of the kept tags' two bytes after "<", hashed to 512 bits.
  std::array<std::uint64_t, 8> openings_{};
};

}  // namespace inkfold::html
