#pragma once
// The span writer both source highlighters share: one token in, its markup
// appended to the caller's buffer.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "markdown/highlight/text_escape.h"
#include "markdown/highlight/token_kind.h"

namespace inkfold::highlight {

// Writes to the end of a string through a cursor into a buffer of its own,
// appended to the string a couple of kilobytes at a time, so that a short
// token is copied in with plain stores instead of a call per piece. What is
// still buffered goes out on Finish (or when the writer goes away).
class MarkupWriter {
 public:
  static constexpr std::size_t kBufferSize = 2048;

  explicit MarkupWriter(std::string& out) : out_(out) {}
  MarkupWriter(const MarkupWriter&) = delete;
  MarkupWriter& operator=(const MarkupWriter&) = delete;
  ~MarkupWriter() { Finish(); }

  // A cursor with room for `n` bytes, at most kBufferSize; Advance takes it
  // back moved past what was written.
  char* Room(std::size_t n) {
    if (kBufferSize - used_ < n) Finish();
    return buffer_ + used_;
  }
  void Advance(const char* cursor) { used_ = static_cast<std::size_t>(cursor - buffer_); }

  // The string holding everything written so far, to append to directly.
  std::string& Finish() {
    out_.append(buffer_, used_);
    used_ = 0;
    return out_;
  }

 private:
  std::string& out_;
  std::size_t used_ = 0;
  char buffer_[kBufferSize];
};

namespace detail {

// A class set's opening tags padded to a fixed width, copied whole.
inline constexpr std::size_t kPaddedTagWidth = 32;
struct PaddedTags {
  std::array<std::array<char, kPaddedTagWidth>, kTokenKindCount> bytes{};
  std::array<std::uint8_t, kTokenKindCount> sizes{};
};
constexpr PaddedTags PadTags(const ClassSet& classes) {
  PaddedTags tags;
  for (std::size_t k = 0; k < kTokenKindCount; ++k) {
    const std::string_view tag = classes.open_tags[k];
    for (std::size_t i = 0; i < tag.size() && i < kPaddedTagWidth; ++i) tags.bytes[k][i] = tag[i];
    tags.sizes[k] = static_cast<std::uint8_t>(tag.size());
  }
  return tags;
}
constexpr bool TagsFit(const ClassSet& classes) {
  for (const std::string_view tag : classes.open_tags) {
    if (tag.size() > kPaddedTagWidth) return false;
  }
  return true;
}

// The bytes the text escape replaces (see text_escape.h), one flag each.
inline constexpr std::array<bool, 256> kEscapedBytes = [] {
  std::array<bool, 256> t{};
  for (const unsigned char c : std::string_view("\0\"'&<>", 6)) t[c] = true;
  return t;
}();

// Copies `size` bytes, at most 64, with a few fixed-size moves.
[[gnu::always_inline]] inline void CopyShort(char* to, const char* from, std::size_t size) {
  if (size >= 8) {
    for (std::size_t i = 0; i + 8 < size; i += 8) std::memcpy(to + i, from + i, 8);
    std::memcpy(to + size - 8, from + size - 8, 8);
  } else if (size >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + size - 4, from + size - 4, 4);
  } else if (size > 0) {
    to[0] = from[0];
    to[size / 2] = from[size / 2];
    to[size - 1] = from[size - 1];
  }
}

// A span whose text is too long for the buffer, appended piece by piece.
[[gnu::noinline]] inline void WriteLongSpan(std::string& out, std::string_view open,
                                            std::string_view text) {
  out.append(open);
  AppendTextEscaped(out, text);
  if (!open.empty()) out.append("</span>");
}

}  // namespace detail

// Appends `text` through the HTML text escape, wrapped in
// <span class="..."> when `classes` names a class for `kind`. Every call
// writes a span of its own, even when the previous token had the same class.
// `tags` is `classes` padded (detail::PadTags). `verbatim` tells that the
// caller knows the text to hold no byte the escape replaces.
[[gnu::always_inline]] inline void WriteSpan(MarkupWriter& writer, const ClassSet& classes,
                                             const detail::PaddedTags& tags, TokenKind kind,
                                             std::string_view text, bool verbatim = false) {
  constexpr std::string_view kClose = "</span>";
  // Most tokens are short: their markup is stored at the cursor directly,
  // the escapes byte by byte.
  constexpr std::size_t kShortText = 64;
  constexpr std::size_t kMaxEscape = 5;
  const auto k = static_cast<std::size_t>(kind);
  const std::size_t open_size = tags.sizes[k];
  if (text.size() > kShortText) {
    detail::WriteLongSpan(writer.Finish(), classes.OpenTag(kind), text);
    return;
  }
  char* p = writer.Room(detail::kPaddedTagWidth + kShortText * kMaxEscape + 8);
  std::memcpy(p, tags.bytes[k].data(), detail::kPaddedTagWidth);
  p += open_size;
  // The text goes in whole unless it holds a byte to escape.
  bool escaped = false;
  if (!verbatim) {
    for (const char c : text) escaped |= detail::kEscapedBytes[static_cast<unsigned char>(c)];
  }
  if (!escaped) {
    detail::CopyShort(p, text.data(), text.size());
    p += text.size();
  } else {
    for (const char c : text) {
      const std::string_view escape = detail::kTextEscapes[static_cast<unsigned char>(c)];
      if (escape.empty()) {
        *p++ = c;
      } else {
        std::memcpy(p, escape.data(), escape.size());
        p += escape.size();
      }
    }
  }
  if (open_size != 0) {
    std::memcpy(p, kClose.data(), kClose.size());
    p += kClose.size();
  }
  writer.Advance(p);
}

}  // namespace inkfold::highlight
