// The trusted-tag index: checking the tags offered with the full walk, and
// finding a kept tag by its bytes, or by where it begins in the input.
#include "lib/html/trusted_tags.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "lib/html/sanitizer_internal.h"
#include "lib/html/tokenizer.h"
#include "lib/text/byte_scan.h"

namespace inkfold::html {
namespace {

// The first 24 bytes of a tag as three words, the bytes past its end zero:
// for tags of up to 24 bytes the words are the tag.
struct TagKey {
  std::uint64_t w0 = 0, w1 = 0, w2 = 0;
};

std::uint64_t lowBytes(std::size_t n) {
  return n >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * n)) - 1;
}

TagKey keyOf(const char* p, std::size_t size) {
  TagKey key;
  std::memcpy(&key.w0, p, std::min<std::size_t>(size, 8));
  if (size > 8) std::memcpy(&key.w1, p + 8, std::min<std::size_t>(size - 8, 8));
  if (size > 16) std::memcpy(&key.w2, p + 16, std::min<std::size_t>(size - 16, 8));
  return key;
}

// Multiply-shift hashing: the high bits of the product depend on every bit
// of the words (the length is in them: the bytes past the end are zero).
// The bit of the openings filter for the two bytes after a tag's "<".
std::size_t openingBit(const char* p) {
  return (static_cast<unsigned char>(p[1]) * 67u + static_cast<unsigned char>(p[2])) & 511u;
}

std::uint64_t keyHash(const TagKey& key) {
  return key.w0 * 0x9e3779b97f4a7c15u + key.w1 * 0xc4ceb9fe1a85ec53u + key.w2 * 0xff51afd7ed558ccdu;
}

}  // namespace

TrustedTags::TrustedTags(const Policy& policy, std::span<const std::string_view> tags) {
  build(policy, tags, true);
}

TrustedTags::TrustedTags(const Policy& policy, std::span<const std::string_view> tags, VouchedFor) {
  build(policy, tags, false);
}

// A tag is kept when it is one whole tag read in the data state that leaves
// the tokenizer there, and the full walk, started afresh, writes it as it
// stands and ends where it began (which `walk` false takes on trust). A
// tag's outcome is a function of its bytes (the walk's memo rests on the
// same), so the same bytes met at the start of markup in the data state,
// outside dropped content, do the same.
void TrustedTags::build(const Policy& policy, std::span<const std::string_view> tags, bool walk) {
  std::size_t slots = 16;
  while (slots < 2 * std::min(tags.size(), kMaxTags) + 2) slots *= 2;
  index_.assign(slots, 0);
  index_shift_ = 64 - std::countr_zero(slots);
  for (const std::string_view tag : tags) {
    if (tag.size() < 3 || tag.size() > kMaxTag || tag.front() != '<' ||
        tag.find('>') != tag.size() - 1 ||
        tag.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos ||
        find(tag) != nullptr || tags_.size() >= kMaxTags)
      continue;
    Tokenizer tokenizer(tag);
    Token token;
    if (!tokenizer.Next(token) ||
        (token.type != TokenType::kStartTag && token.type != TokenType::kEndTag) ||
        tokenizer.Position() != tag.size() || tokenizer.State() != TextState::kData ||
        tokenizer.LastTagBytes() != tag)
      continue;
    std::string_view end_of;
    if (token.type == TokenType::kEndTag) {
      const ElementRules* rules = policy.FindElement(token.data);
      if (rules == nullptr) continue;
      end_of = rules->name;
    }
    if (walk && !detail::WalkWritesAsItStands(policy, tag)) continue;
    const TagKey key = keyOf(tag.data(), tag.size());
    const std::uint64_t hash = keyHash(key);
    tags_.push_back({key.w0, key.w1, key.w2, static_cast<std::uint32_t>(bytes_.size()),
                     static_cast<std::uint32_t>(tag.size()), end_of});
    bytes_.append(tag);
    const std::size_t bit = openingBit(tag.data());
    openings_[bit / 64] |= std::uint64_t{1} << (bit % 64);
    std::size_t i = hash >> index_shift_;
    while (index_[i] != 0) i = (i + 1) & (slots - 1);
    index_[i] = static_cast<std::uint16_t>(tags_.size());
  }
}

const TrustedTags::Entry* TrustedTags::find(std::string_view tag) const {
  if (tag.size() < 3 || tag.size() > kMaxTag) return nullptr;
  const TagKey key = keyOf(tag.data(), tag.size());
  return find(tag.data(), tag.size(), key.w0, key.w1, key.w2);
}

[[gnu::always_inline]] inline const TrustedTags::Entry* TrustedTags::find(
    const char* p, std::size_t size, std::uint64_t w0, std::uint64_t w1, std::uint64_t w2) const {
  const std::size_t mask = index_.size() - 1;
  for (std::size_t i = keyHash({w0, w1, w2}) >> index_shift_;; i = (i + 1) & mask) {
    const std::uint16_t slot = index_[i];
    if (slot == 0) return nullptr;
    const Entry& e = tags_[slot - 1];
    if (e.w0 == w0 && e.w1 == w1 && e.w2 == w2 && e.size == size &&
        (size <= 24 || std::memcmp(bytes_.data() + e.begin + 24, p + 24, size - 24) == 0))
      return &e;
  }
}

const TrustedTags::Entry* TrustedTags::findAt(std::string_view in, std::size_t lt) const {
  // The tag runs to the first ">", which a kept tag has within kMaxTag
  // bytes. Most tags end within three words, read whole when the input has
  // room for them.
  const char* const p = in.data() + lt;
  const std::size_t avail = std::min(kMaxTag, in.size() - lt);
  // Most other tags are told apart by their first two bytes, at less cost.
  if (avail < 3) return nullptr;
  const std::size_t bit = openingBit(p);
  if ((openings_[bit / 64] >> (bit % 64) & 1) == 0) return nullptr;
  std::size_t size;
  TagKey key;
  if (avail >= 24) {
    std::memcpy(&key.w0, p, 8);
    if (const std::uint64_t hits = text::detail::MatchingBytes(key.w0, '>'); hits != 0) {
      size = static_cast<std::size_t>(std::countr_zero(hits)) / 8 + 1;
      key.w0 &= lowBytes(size);
    } else {
      std::memcpy(&key.w1, p + 8, 8);
      if (const std::uint64_t hits1 = text::detail::MatchingBytes(key.w1, '>'); hits1 != 0) {
        size = static_cast<std::size_t>(std::countr_zero(hits1)) / 8 + 9;
        key.w1 &= lowBytes(size - 8);
      } else {
        std::memcpy(&key.w2, p + 16, 8);
        if (const std::uint64_t hits2 = text::detail::MatchingBytes(key.w2, '>'); hits2 != 0) {
          size = static_cast<std::size_t>(std::countr_zero(hits2)) / 8 + 17;
          key.w2 &= lowBytes(size - 16);
        } else {
          const void* gt = std::memchr(p + 24, '>', avail - 24);
          if (gt == nullptr) return nullptr;
          size = static_cast<std::size_t>(static_cast<const char*>(gt) - p) + 1;
        }
      }
    }
  } else {
    const void* gt = std::memchr(p, '>', avail);
    if (gt == nullptr) return nullptr;
    size = static_cast<std::size_t>(static_cast<const char*>(gt) - p) + 1;
    key = keyOf(p, size);
  }
  return find(p, size, key.w0, key.w1, key.w2);
}

}  // namespace inkfold::html
