// Where RCDATA, RAWTEXT and script data end: the RCDATA/RAWTEXT less-than
// sign and end tag states, and the script data states with their escaped
// and double-escaped forms. Each function only finds the position of the
// appropriate end tag's "<"; the end tag itself is then read in the data
// state.
#include <cstring>

#include "lib/html/tokenizer.h"
#include "lib/html/tokenizer_internal.h"

namespace inkfold::html {

using detail::AsciiLower;
using detail::IsAsciiAlpha;
using detail::IsTagSpace;

namespace {

// Matches the run of ASCII letters at in[p] against `name` (lower-case),
// ignoring letter case. Returns the position after the run and whether the
// whole run equals `name`.
struct NameMatch {
  std::size_t end;
  bool equal;
};
NameMatch matchLetters(std::string_view in, std::size_t p, std::string_view name) {
  std::size_t i = 0;
  bool equal = true;
  for (; p < in.size() && IsAsciiAlpha(in[p]); ++p, ++i) {
    if (i >= name.size() || AsciiLower(in[p]) != name[i]) equal = false;
  }
  return {p, equal && i == name.size()};
}

bool endsTagName(char c) { return IsTagSpace(c) || c == '/' || c == '>'; }

}  // namespace

// "</" + the element's name in any letter case + white space, "/" or ">".
bool Tokenizer::isAppropriateEndTag(std::size_t lt) const {
  if (end_tag_name_.empty() || lt + 2 >= in_.size() || in_[lt + 1] != '/') return false;
  const NameMatch m = matchLetters(in_, lt + 2, end_tag_name_);
  return m.equal && m.end < in_.size() && endsTagName(in_[m.end]);
}

// RCDATA and RAWTEXT states: the text runs to the appropriate end tag.
std::size_t Tokenizer::findRawTextEnd(std::size_t begin) const {
  std::size_t p = begin;
  while (p < in_.size()) {
    const char* hit = static_cast<const char*>(std::memchr(in_.data() + p, '<', in_.size() - p));
    if (hit == nullptr) break;
    p = static_cast<std::size_t>(hit - in_.data());
    if (isAppropriateEndTag(p)) return p;
    ++p;
  }
  return in_.size();
}

// Script data state and the states it leads to, from the HTML5 tokenizer.
std::size_t Tokenizer::findScriptDataEnd(std::size_t begin) const {
  enum class State {
    kData,             // script data state
    kEscaped,          // script data escaped state
    kEscapedDash,      // script data escaped dash state
    kEscapedDashDash,  // script data escaped dash dash state
    kDoubleEscaped,
    kDoubleEscapedDash,
    kDoubleEscapedDashDash,
  };
  const std::string_view in = in_;
  const std::size_t n = in.size();
  State state = State::kData;
  std::size_t p = begin;
  while (p < n) {
    const char c = in[p];
    switch (state) {
      case State::kData:
        if (c != '<') {
          ++p;
          break;
        }
        // Script data less-than sign state.
        if (isAppropriateEndTag(p)) return p;
        if (p + 3 < n && in[p + 1] == '!' && in[p + 2] == '-' && in[p + 3] == '-') {
          // Script data escape start (dash) states: "<!--" enters the
          // escaped dash dash state.
          p += 4;
          state = State::kEscapedDashDash;
          break;
        }
        ++p;
        break;
      case State::kEscaped:
      case State::kEscapedDash:
      case State::kEscapedDashDash:
        if (c == '-') {
          state = state == State::kEscaped ? State::kEscapedDash : State::kEscapedDashDash;
          ++p;
          break;
        }
        if (c == '>' && state == State::kEscapedDashDash) {
          state = State::kData;
          ++p;
          break;
        }
        state = State::kEscaped;
        if (c != '<') {
          ++p;
          break;
        }
        // Script data escaped less-than sign state.
        if (isAppropriateEndTag(p)) return p;
        if (p + 1 < n && IsAsciiAlpha(in[p + 1])) {
          // Script data double escape start state: "<script" + white space,
          // "/" or ">" enters the double-escaped state.
          const NameMatch m = matchLetters(in, p + 1, "script");
          if (m.end < n && endsTagName(in[m.end])) {
            if (m.equal) state = State::kDoubleEscaped;
            p = m.end + 1;
          } else {
            p = m.end;
          }
          break;
        }
        ++p;
        break;
      case State::kDoubleEscaped:
      case State::kDoubleEscapedDash:
      case State::kDoubleEscapedDashDash:
        if (c == '-') {
          state = state == State::kDoubleEscaped ? State::kDoubleEscapedDash
                                                 : State::kDoubleEscapedDashDash;
          ++p;
          break;
        }
        if (c == '>' && state == State::kDoubleEscapedDashDash) {
          state = State::kData;
          ++p;
          break;
        }
        state = State::kDoubleEscaped;
        ++p;
        if (c != '<') break;
        // Script data double escaped less-than sign state, then double
        // escape end state: "</script" + white space, "/" or ">" leaves.
        if (p < n && in[p] == '/') {
          const NameMatch m = matchLetters(in, p + 1, "script");
          if (m.end < n && endsTagName(in[m.end])) {
            if (m.equal) state = State::kEscaped;
            p = m.end + 1;
          } else {
            p = m.end;
          }
        }
        break;
    }
  }
  return n;
}

}  // namespace inkfold::html
