#pragma once
// The allow-list sanitizer: one pass over the tokens of an HTML fragment,
// writing what the policy allows into one growing buffer. No tree is built
// and nothing is repaired: removed elements keep their content (only their
// tags go), content-dropping elements lose everything up to their end tag,
// text and kept attribute values are re-escaped uniformly. Linear in the
// fragment's length.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/html/policy.h"

namespace inkfold::html {

// Returns `fragment` cut to `policy`. Never fails: what the policy refuses is
// removed silently. A fragment that is empty or only Unicode white space
// comes back unchanged.
std::string Sanitize(const Policy& policy, std::string_view fragment);

class TrustedTags;

// Sanitizes a fragment that arrives in pieces, appending to `out`. Everything
// fed, joined, comes out byte for byte as Sanitize() would give it, while
// only the undecided end of the input is held between calls.
class StreamingSanitizer {
 public:
  StreamingSanitizer(const Policy& policy, std::string& out);
  // The same; the tags of `trusted` (built on the same policy, outliving
  // this) are copied as they stand where the walk would write them so.
  StreamingSanitizer(const Policy& policy, std::string& out, const TrustedTags* trusted);
  ~StreamingSanitizer();
  StreamingSanitizer(const StreamingSanitizer&) = delete;
  StreamingSanitizer& operator=(const StreamingSanitizer&) = delete;

  // Sanitizes what can be decided of `pending` and erases it from there; the
  // rest stays in `pending`, to be fed again with what follows it. The rest
  // may differ from the bytes fed in its line ends (CR LF reads as LF).
  void Feed(std::string& pending);
  // `pending` ends the fragment: sanitizes all of it and clears it.
  void Finish(std::string& pending);

  class Walk;  // the state of the walk over the tokens, kept between calls

 private:
  void reserveFor(std::size_t input);

  std::string& out_;
  std::unique_ptr<Walk> walk_;
  // Until something other than white space has been fed the whole input is
  // held: a fragment of white space only comes back unchanged. `white_`
  // bytes at the start of it are known to be white space.
  bool text_seen_ = false;
  std::size_t white_ = 0;
  // A long undecided end (an unfinished comment, raw text running on) is
  // tried again only once the input has doubled, so that feeding stays
  // linear in the length of the fragment.
  std::size_t retry_at_ = 0;
};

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

  // Whether `tag` passed the check.
  bool Contains(std::string_view tag) const { return find(tag) != nullptr; }
  // How many of the tags offered passed it.
  std::size_t size() const { return tags_.size(); }

  // The longest tag kept: longer ones are never offered a look-up.
  static constexpr std::size_t kMaxTag = 64;
  // At most this many are kept: the index holds 16-bit slots.
  static constexpr std::size_t kMaxTags = 4096;

 private:
  friend class StreamingSanitizer::Walk;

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

  std::string bytes_;
  std::vector<Entry> tags_;
  std::vector<std::uint16_t> index_;  // open-addressed, slot 0 empty
  int index_shift_ = 0;               // 64 less the index's bits
  // A filter of the kept tags' two bytes after "<", hashed to 512 bits.
  std::array<std::uint64_t, 8> openings_{};
};

// Sanitizes the pieces of a fragment that its writer cannot vouch for, for
// a writer that puts out the rest itself as the walk would write it: tags
// of `trusted` and text escaped as AppendEscaped() does. Each piece is
// walked from where the walk rests (the data state, nothing dropped, no
// removed start tag waiting for its end) and must bring it back there, so
// that what comes after it is the walk's to copy as it stands again.
class PieceSanitizer {
 public:
  // `trusted`, when given, is built on the same policy and outlives this.
  PieceSanitizer(const Policy& policy, const TrustedTags* trusted);
  ~PieceSanitizer();
  PieceSanitizer(const PieceSanitizer&) = delete;
  PieceSanitizer& operator=(const PieceSanitizer&) = delete;

  // Appends to `out` what the walk writes for `piece` and returns true when
  // the walk rests after it whatever follows. Otherwise returns false, and
  // so does every later call: the writer must sanitize its whole fragment
  // instead (what was appended is then of no use).
  bool Append(std::string_view piece, std::string& out);

 private:
  std::string written_;
  std::string pending_;
  std::unique_ptr<StreamingSanitizer::Walk> walk_;
  bool failed_ = false;
};

// Appends `text` with exactly six characters escaped: & ' < > " and CR.
void AppendEscaped(std::string_view text, std::string& out);

}  // namespace inkfold::html
