#pragma once
// The page's trust boundary. Every byte the renderers, the page hooks and
// the highlighters put on the page goes through a PageOut, which takes
// exactly these:
//  - Tag: one of the renderers' own tags, named from the one table
//    (own_tags.h) that the sanitizer's trusted tags are built from;
//  - Text, CodeText and LineFeed: text, through an escape;
//  - Markup (and its forms LinkStart and Anchor): markup that holds author
//    text, through the piece sanitizer when the page is written sanitized;
//  - Content: what another buffer of the same conversion holds, handed on
//    by the parser as an element's content (a Written).
// There is no other way to append to it. When a conversion writes the page
// sanitized (a Writing over a piece sanitizer), what these write is what the
// sanitizer would make of the unsanitized render, as long as every own tag
// passes the policy unchanged (checked by the tests, the fuzz target and the
// server at start); where a piece cannot be written so, the writing fails
// and the driver renders from that block on as it stands and sanitizes it.
//
// A buffer also answers what the parser and the hooks read back of it, as
// for its unsanitized form (see Holds and Written).

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "markdown/page_out/escape.h"
#include "markdown/page_out/own_tags.h"

namespace inkfold::html {
class PieceSanitizer;
class Policy;
struct ElementRules;
}  // namespace inkfold::html

namespace inkfold::markdown {

// What the output policy makes of the renderers' links, found once on one
// of each by whoever owns the policy: whether a heading's anchor with a
// plain name comes out as written, and whether a link that has only a
// plain href gains rel="nofollow" and nothing else.
struct LinkRules {
  const html::Policy* policy = nullptr;
  const html::ElementRules* a = nullptr;
  const html::ElementRules* img = nullptr;
  const html::ElementRules* div = nullptr;
  bool anchors = false;
  // Every name of ASCII lower-case letters, digits and hyphens passes, and
  // so does "#" and the name as a link: such an anchor needs no check.
  bool plain_anchor_names = false;
  bool links = false;
  // The same for a link with a plain title (it keeps it, before the rel),
  // and an image with a plain source, alt text and title (as written).
  bool titled_links = false;
  bool images = false;
  // A "div" with a plain class comes out as written.
  bool classed_divs = false;
  // Links and images whose values hold & < > " ' come out with the values
  // escaped the sanitizer's way, as a sample of each shows.
  bool escaped_values = false;
};

// Appends the start tag of a heading's anchor named `name`, as it stands.
void AppendAnchorTag(std::string& out, std::string_view name);
// Appends an image's tag as it stands.
void AppendImageTag(std::string& out, std::string_view url, std::string_view title,
                    std::string_view alt);
// Appends a link's start tag as it stands, `scheme` written before the URL.
void AppendLinkTag(std::string& out, std::string_view scheme, std::string_view url,
                   std::string_view title);
// The same tags as sanitizing writes them where it keeps every value as it
// stands: the values through its escape, and a link with rel="nofollow".
void AppendKeptLinkTag(std::string& out, std::string_view href, std::string_view title);
void AppendKeptImageTag(std::string& out, std::string_view url, std::string_view title,
                        std::string_view alt);

// What a piece of author markup is, for what its sanitized form may change
// of what is read back.
enum class Piece {
  kTag,     // one tag the renderers write around author text
  kRaw,     // author HTML: an inline tag or an HTML block
  kEntity,  // a character reference
};

// How the buffers of one conversion write: sanitized as they go, or as it
// stands (the unsanitized render, sanitized afterwards where it makes a
// page). Shared by the buffers of the conversion, one thread at a time.
class Writing {
 public:
  Writing() = default;
  // Writes the sanitized page: own tags and text as the sanitizer writes
  // them, author markup through `pieces`, which outlives this. `links`
  // gives the link rules of the same policy, asked for at the first link
  // (finding them takes a pattern compiled), and outliving this.
  using LinkRulesOf = const LinkRules& (*)();
  Writing(html::PieceSanitizer& pieces, LinkRulesOf rules) : pieces_(&pieces), links_of_(rules) {}
  Writing(const Writing&) = delete;
  Writing& operator=(const Writing&) = delete;

  bool WritesSanitized() const { return pieces_ != nullptr; }
  // Whether something could not be written sanitized where it stands: the
  // output since the last top-level block is then of no use.
  bool Failed() const { return failed_; }
  // For a hook that finds its element cannot be written sanitized (it reads
  // back something that a changed tag may decide). No effect as it stands.
  void Fail() { failed_ = pieces_ != nullptr; }
  // How many tags (author HTML, or the renderers' tags around author text)
  // came out changed so far.
  std::size_t ChangedTags() const { return changed_tags_; }
  // Whether author markup left start tags, removed for want of attributes,
  // waiting for end tags that sanitizing removes too: a top-level block
  // that ends so is rendered as it stands and sanitized.
  bool Waiting() const { return waiting_; }
  // From here on writes as it stands: the output is sanitized afterwards.
  void StopSanitizing() {
    pieces_ = nullptr;
    failed_ = waiting_ = false;
  }

 private:
  friend class PageOut;
  html::PieceSanitizer* pieces_ = nullptr;
  const LinkRules& links() {
    if (links_ == nullptr) links_ = &links_of_();
    return *links_;
  }
  LinkRulesOf links_of_ = nullptr;
  const LinkRules* links_ = nullptr;
  bool failed_ = false;
  bool waiting_ = false;
  std::size_t changed_tags_ = 0;
  std::string markup_, href_, scratch_;
  std::string last_href_;  // the last link's URL checked, and the outcome
  bool last_href_kept_ = false;
};

class PageOut;

// Bytes a buffer of a conversion holds, handed on as an element's content.
// Only a PageOut makes one (or it is empty), so content always comes from
// the boundary.
class Written {
 public:
  Written() = default;

  std::string_view bytes() const { return bytes_; }
  bool empty() const { return bytes_.empty(); }
  std::size_t size() const { return bytes_.size(); }

  // Whether the content holds nothing, as its unsanitized form would (author
  // markup that came out empty still counts).
  bool HoldsNothing() const;
  // Less the line feeds that end it.
  Written WithoutTrailingLineFeeds() const;
  // The bytes from `n` on (a hook that replaces the first few); nothing is
  // read back of them.
  Written From(std::size_t n) const {
    Written w = *this;
    w.bytes_.remove_prefix(n);
    w.from_ = nullptr;
    return w;
  }

  // A list item's content, handed on less the line feeds that end it, for
  // the hook that consumes it: the line feeds before the end of the last
  // author markup in it stay, as that markup ends the unsanitized content,
  // and `as_written` tells whether it begins as its unsanitized form does
  // (no author markup that came out changed began within its first
  // kTaskMarkerBytes bytes, where a task box is read from).
  static constexpr std::size_t kTaskMarkerBytes = 4;
  struct Item;
  Item AsItem() const;

 private:
  friend class PageOut;
  Written(const PageOut* from, const Writing* writing, std::string_view bytes)
      : from_(from), writing_(writing), bytes_(bytes) {}
  const PageOut* from_ = nullptr;  // whose notes apply: the view begins its bytes
  const Writing* writing_ = nullptr;
  std::string_view bytes_;
};

struct Written::Item {
  Written content;
  bool as_written = true;
};

class PageOut {
 public:
  explicit PageOut(Writing& writing) : writing_(&writing) {}
  PageOut(PageOut&&) = default;
  PageOut& operator=(PageOut&&) = default;

  // One of the renderers' own tags. A value outside the table stops the
  // process: it is a fault of the program, and nothing unchecked may pass.
  void Tag(OwnTag tag) {
    const auto i = static_cast<std::size_t>(tag);
    if (i >= kOwnTagCount) notOwnTag(i);
    if (writing_->waiting_) checkWaiting(tag);
    bytes_.append(kOwnTags[i]);
  }
  // Text, through the page's escape: as the sanitizer escapes text when
  // the page is written sanitized, else the base renderer's four bytes.
  void Text(std::string_view text);
  // Code text, through the highlighters' escape, which sanitizing leaves
  // as it is: NUL becomes U+FFFD, and '"', '\'', '&', '<', '>' references.
  void CodeText(std::string_view text) { AppendCodeEscaped(bytes_, text); }
  void LineFeed() { bytes_.push_back('\n'); }
  // Markup that holds author text: as it stands, or sanitized.
  void Markup(std::string_view markup, Piece kind = Piece::kTag);
  // A link's start tag, "<a href=...>" with `scheme` written before the
  // URL and a title unless empty; sanitized like Markup.
  void LinkStart(std::string_view scheme, std::string_view url, std::string_view title);
  // The start tag of a heading's anchor named `name`; sanitized like Markup.
  void Anchor(std::string_view name);
  // An image, "<img src=... alt=...>" with a title unless empty; sanitized
  // like Markup.
  void Image(std::string_view url, std::string_view title, std::string_view alt);
  // A "div" start tag with the class `classes`; sanitized like Markup.
  void ClassedDiv(std::string_view classes);
  // What another buffer of this conversion holds. Content from another
  // conversion's buffers stops the process, like a tag outside the table.
  void Content(Written content) {
    if (content.writing_ != writing_ && !content.empty()) notOurs();
    bytes_.append(content.bytes_);
  }

  // What this buffer holds so far, to be read back.
  std::string_view view() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }
  Written written() const { return Written(this, writing_, bytes_); }
  // Whether it holds anything, as its unsanitized form would: author markup
  // that came out empty counts, and so does what the driver took out.
  bool Holds() const { return !bytes_.empty() || taken_ || noted_; }
  // Takes back what a hook wrote from `mark` on (its element came out empty).
  void Truncate(std::size_t mark) {
    if (mark >= bytes_.size()) return;
    // Author markup taken back may have left the sanitizer's walk waiting
    // for an end tag that is now not there.
    if (writing_->waiting_) writing_->Fail();
    bytes_.resize(mark);
  }
  Writing& writing() const { return *writing_; }

  // Empties the buffer for other output, bound to `writing`.
  void Reset(Writing& writing) {
    writing_ = &writing;
    Clear();
  }
  void Clear() {
    bytes_.clear();
    noted_ = changed_start_ = taken_ = false;
    kept_end_ = 0;
  }
  void Reserve(std::size_t bytes) { bytes_.reserve(bytes); }
  // Room for `extra` more bytes, growing at least twofold when it must
  // grow, so that repeated calls stay linear.
  void ReserveMore(std::size_t extra) {
    if (bytes_.capacity() - bytes_.size() < extra)
      bytes_.reserve(bytes_.size() + std::max(extra, bytes_.capacity()));
  }
  // Moves the bytes out: for the one who made the buffer, once it is done.
  std::string Release() && { return std::move(bytes_); }

  // The driver of a conversion: takes what it hands on out of the bytes
  // (driver.h). Nothing else reaches them.
  class Driver;

 private:
  friend class Written;
  friend class SpanWriter;
  [[noreturn]] static void notOwnTag(std::size_t index);
  [[noreturn]] static void notOurs();
  // An own end tag that sanitizing would remove, as a removed start tag of
  // its element waits for it: the writing fails.
  [[gnu::noinline]] void checkWaiting(OwnTag tag);
  // Whether the policy keeps `value` of `attribute` of an element of
  // `rules` as it stands.
  bool keeps(const html::ElementRules& rules, std::string_view attribute,
             std::string_view value) const;
  // The same for a link's URL.
  bool keepsHref(std::string_view url) const;

  Writing* writing_;
  std::string bytes_;
  // What author markup that came out changed did to the bytes: some began
  // within the first kTaskMarkerBytes bytes, and where the last of it that
  // came out empty or ending in a line feed ended. Read back through
  // Holds and Written.
  bool noted_ = false;
  bool changed_start_ = false;
  std::size_t kept_end_ = 0;
  bool taken_ = false;  // the driver took bytes out: the page goes on from them
};

namespace detail {

// The own tags padded to a fixed width, copied whole.
inline constexpr std::size_t kPaddedTagWidth = 48;
static_assert(kLongestOwnTag <= kPaddedTagWidth);
struct PaddedTags {
  std::array<std::array<char, kPaddedTagWidth>, kOwnTagCount> bytes{};
  std::array<std::uint8_t, kOwnTagCount> sizes{};
};
inline constexpr PaddedTags kPaddedTags = [] {
  PaddedTags tags;
  for (std::size_t k = 0; k < kOwnTagCount; ++k) {
    for (std::size_t i = 0; i < kOwnTags[k].size(); ++i) tags.bytes[k][i] = kOwnTags[k][i];
    tags.sizes[k] = static_cast<std::uint8_t>(kOwnTags[k].size());
  }
  return tags;
}();

// The bytes the code escape replaces, one flag each.
inline constexpr std::array<bool, 256> kCodeEscaped = [] {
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

}  // namespace detail

// Code text in spans of own tags, written through a buffer of its own so
// that a short token costs a few fixed-size moves: the highlighters'
// writer. What is still buffered goes out on Finish (or when it goes away).
class SpanWriter {
 public:
  // (Nothing but spans is written while it lives, so whether sanitizing
  // would remove their end tags is known at the start.)
  explicit SpanWriter(PageOut& out) : out_(out) {
    if (out.writing_->Waiting()) out.checkWaiting(OwnTag::kSpanEnd);
  }
  SpanWriter(const SpanWriter&) = delete;
  SpanWriter& operator=(const SpanWriter&) = delete;
  ~SpanWriter() { Finish(); }

  // `text` through the code escape, inside `open` ... "</span>" when
  // `spanned` (every call a span of its own). `verbatim` tells that the
  // caller knows the text to hold no byte the escape replaces.
  [[gnu::always_inline]] void Span(OwnTag open, bool spanned, std::string_view text,
                                   bool verbatim = false) {
    constexpr std::string_view kClose = "</span>";
    // Most tokens are short: their markup is stored at the cursor directly,
    // the escapes byte by byte.
    constexpr std::size_t kShortText = 64;
    constexpr std::size_t kMaxEscape = 5;
    const auto k = static_cast<std::size_t>(open);
    if (k >= kOwnTagCount) PageOut::notOwnTag(k);
    if (text.size() > kShortText) {
      longSpan(open, spanned, text);
      return;
    }
    if (kBufferSize - used_ < detail::kPaddedTagWidth + kShortText * kMaxEscape + 8) Finish();
    char* p = buffer_ + used_;
    if (spanned) {
      std::memcpy(p, detail::kPaddedTags.bytes[k].data(), detail::kPaddedTagWidth);
      p += detail::kPaddedTags.sizes[k];
    }
    // The text goes in whole unless it holds a byte to escape.
    bool escaped = false;
    if (!verbatim) {
      for (const char c : text) escaped |= detail::kCodeEscaped[static_cast<unsigned char>(c)];
    }
    if (!escaped) {
      detail::CopyShort(p, text.data(), text.size());
      p += text.size();
    } else {
      for (const char c : text) {
        const std::string_view escape = kCodeEscapes[static_cast<unsigned char>(c)];
        if (escape.empty()) {
          *p++ = c;
        } else {
          std::memcpy(p, escape.data(), escape.size());
          p += escape.size();
        }
      }
    }
    if (spanned) {
      std::memcpy(p, kClose.data(), kClose.size());
      p += kClose.size();
    }
    used_ = static_cast<std::size_t>(p - buffer_);
  }

  // Writes out what is buffered; the PageOut is then up to date.
  PageOut& Finish() {
    out_.bytes_.append(buffer_, used_);
    used_ = 0;
    return out_;
  }

 private:
  static constexpr std::size_t kBufferSize = 2048;
  // A span whose text is too long for the buffer, appended piece by piece.
  [[gnu::noinline]] void longSpan(OwnTag open, bool spanned, std::string_view text) {
    PageOut& out = Finish();
    if (spanned) out.Tag(open);
    out.CodeText(text);
    if (spanned) out.Tag(OwnTag::kSpanEnd);
  }

  PageOut& out_;
  std::size_t used_ = 0;
  char buffer_[kBufferSize];
};

}  // namespace inkfold::markdown
