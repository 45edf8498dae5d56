#pragma once
// A fixed set of words, built by the compiler: open addressing with linear
// probing over a power-of-two table of word indexes, keyed by FNV-1a. A
// lookup hashes the word once and compares at most max_probe() + 1 entries,
// which the tables that use it bound with a static_assert, so membership is
// a constant-time probe with no start-up work and no locking.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace inkfold::highlight::detail {

template <std::size_t kWords, std::size_t kSlots>
class WordSet {
  static_assert((kSlots & (kSlots - 1)) == 0, "slot count must be a power of two");
  static_assert(kSlots > kWords && kWords < 0xFFFF, "table too small");

 public:
  constexpr explicit WordSet(const std::array<std::string_view, kWords>& words) : words_(words) {
    for (std::size_t i = 0; i < kWords; ++i) {
      std::size_t slot = hash(words_[i]) & kMask;
      std::size_t probe = 0;
      bool duplicate = false;
      while (slots_[slot] != 0) {
        if (words_[slots_[slot] - 1] == words_[i]) duplicate = true;
        slot = (slot + 1) & kMask;
        ++probe;
      }
      if (duplicate) continue;
      slots_[slot] = static_cast<std::uint16_t>(i + 1);
      ++size_;
      if (probe > max_probe_) max_probe_ = probe;
      if (words_[i].size() > max_length_) max_length_ = words_[i].size();
      if (!words_[i].empty() && words_[i].size() < kFilteredLengths) {
        const std::size_t length = words_[i].size();
        mark(firsts_[length], words_[i].front());
        mark(lasts_[length], words_[i].back());
      }
    }
  }

  constexpr bool Contains(std::string_view word) const {
    if (word.size() > max_length_) return false;
    // Most words are no member: the first and the last byte of the members
    // of each length turn nearly all of them away before the hash.
    if (!word.empty() && word.size() < kFilteredLengths &&
        !(marked(firsts_[word.size()], word.front()) && marked(lasts_[word.size()], word.back()))) {
      return false;
    }
    std::size_t slot = hash(word) & kMask;
    for (std::size_t probe = 0; probe <= max_probe_; ++probe) {
      const std::uint16_t entry = slots_[slot];
      if (entry == 0) return false;
      if (words_[entry - 1] == word) return true;
      slot = (slot + 1) & kMask;
    }
    return false;
  }

  // Distinct words held: fewer than kWords when the list repeats a word.
  constexpr std::size_t size() const { return size_; }
  // Longest probe sequence any held word needs.
  constexpr std::size_t max_probe() const { return max_probe_; }
  const std::array<std::string_view, kWords>& words() const { return words_; }

 private:
  static constexpr std::size_t kMask = kSlots - 1;
  // Words shorter than this (the empty word excepted) are filtered by bytes.
  static constexpr std::size_t kFilteredLengths = 24;
  using ByteMask = std::array<std::uint64_t, 4>;

  static constexpr void mark(ByteMask& mask, char c) {
    const auto b = static_cast<unsigned char>(c);
    mask[b >> 6] |= std::uint64_t{1} << (b & 63);
  }
  static constexpr bool marked(const ByteMask& mask, char c) {
    const auto b = static_cast<unsigned char>(c);
    return (mask[b >> 6] >> (b & 63) & 1) != 0;
  }

  static constexpr std::uint32_t hash(std::string_view word) {
    std::uint32_t h = 2166136261u;
    for (char c : word) {
      h ^= static_cast<unsigned char>(c);
      h *= 16777619u;
    }
    return h;
  }

  std::array<std::string_view, kWords> words_;
  std::array<std::uint16_t, kSlots> slots_{};  // word index + 1; 0 is empty
  std::size_t size_ = 0;
  std::size_t max_probe_ = 0;
  std::size_t max_length_ = 0;
  // By length: the first and the last bytes of the members.
  std::array<ByteMask, kFilteredLengths> firsts_{}, lasts_{};
};

}  // namespace inkfold::highlight::detail
