#pragma once
// The allow-list sanitizer: one pass over the tokens of an HTML fragment,
// writing what the policy allows into one growing buffer. No tree is built
// and nothing is repaired: removed elements keep their content (only their
// tags go), content-dropping elements lose everything up to their end tag,
// text and kept attribute values are re-escaped uniformly. Linear in the
// fragment's length.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "lib/html/policy.h"
#include "lib/html/trusted_tags.h"

namespace inkfold::html {

// Returns `fragment` cut to `policy`. Never fails: what the policy refuses is
// removed silently. A fragment that is empty or only Unicode white space
// comes back unchanged.
std::string Sanitize(const Policy& policy, std::string_view fragment);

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

// Sanitizes the pieces of a fragment that its writer cannot vouch for, for
// a writer that puts out the rest itself as the walk would write it: tags
// of `trusted` and text escaped as AppendEscaped() does. Each piece is
// walked from where the last one left the walk, and must leave it in the
// data state with nothing dropped, so that the text after it is the
// walk's to copy as it stands again. It may leave start tags that were
// removed for want of attributes waiting for their end tags (the walk then
// removes those too): the writer must not write such an end tag itself
// (see WaitingFor), and the fragment may end only once none waits.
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
  // The element of the innermost removed start tag whose end tag the walk
  // waits for, as the policy names it; empty when none waits.
  std::string_view WaitingFor() const;

 private:
  std::string written_;
  std::string pending_;
  std::unique_ptr<StreamingSanitizer::Walk> walk_;
  bool failed_ = false;
};

// Appends `text` with exactly six characters escaped: & ' < > " and CR.
void AppendEscaped(std::string_view text, std::string& out);

}  // namespace inkfold::html
