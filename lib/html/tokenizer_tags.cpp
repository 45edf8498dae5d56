// Tag states: tag name, attribute name and value states, self-closing start
// tag state (HTML5 tokenization, from "tag name state" on).
#include <cstring>

#include "lib/html/tokenizer.h"
#include "lib/html/tokenizer_internal.h"

namespace inkfold::html {

using detail::AsciiLower;
using detail::IsTagSpace;

// Appends `s` to the scratch buffer with ASCII letters lower-cased.
void Tokenizer::appendLower(std::string_view s) {
  const std::size_t at = scratch_.size();
  scratch_.append(s);
  char* const out = scratch_.data() + at;
  for (std::size_t i = 0; i < s.size(); ++i) out[i] = AsciiLower(out[i]);
}

// Reads the tag whose name begins at `name_begin` (after "<" or "</").
// Returns false, with pos_ at the end, when the input ends inside the tag:
// such a tag is dropped (eof-in-tag).
bool Tokenizer::readTag(std::size_t name_begin, bool end_tag, Token& token) {
  const std::string_view in = in_;
  const std::size_t n = in.size();
  scratch_.clear();
  spans_.clear();
  attributes_.clear();
  bool self_closing = false;

  // Tag name state: up to white space, "/" or ">", lower-cased.
  std::size_t p = name_begin;
  while (p < n && !IsTagSpace(in[p]) && in[p] != '/' && in[p] != '>') ++p;
  appendLower(in.substr(name_begin, p - name_begin));
  const std::size_t name_end = scratch_.size();

  enum class State {
    kBeforeName,
    kName,
    kAfterName,
    kBeforeValue,
    kSelfClosing,
    kAfterQuotedValue
  };
  State state = State::kBeforeName;
  if (p < n && in[p] == '/') {
    state = State::kSelfClosing;
    ++p;
  } else if (p < n && in[p] == '>') {
    ++p;
    goto emit;
  }
  while (p < n) {
    const char c = in[p];
    switch (state) {
      case State::kBeforeName:  // before attribute name state
        if (IsTagSpace(c)) {
          ++p;
        } else if (c == '/' || c == '>') {
          state = State::kAfterName;
        } else {
          // U+003D EQUALS SIGN here starts a name of its own ("=").
          spans_.push_back({scratch_.size(), 0, 0, 0});
          scratch_.push_back(AsciiLower(c));
          ++p;
          state = State::kName;
        }
        break;
      case State::kName:  // attribute name state
        if (IsTagSpace(c) || c == '/' || c == '>') {
          spans_.back().name_end = scratch_.size();
          spans_.back().value_begin = spans_.back().value_end = scratch_.size();
          state = State::kAfterName;
        } else if (c == '=') {
          spans_.back().name_end = scratch_.size();
          ++p;
          state = State::kBeforeValue;
        } else {
          // The rest of the name up to a byte that ends it or may.
          const std::size_t begin = p;
          while (p < n && !IsTagSpace(in[p]) && in[p] != '/' && in[p] != '>' && in[p] != '=') ++p;
          appendLower(in.substr(begin, p - begin));
        }
        break;
      case State::kAfterName:  // after attribute name state
        if (IsTagSpace(c)) {
          ++p;
        } else if (c == '/') {
          ++p;
          state = State::kSelfClosing;
        } else if (c == '=') {
          ++p;
          state = State::kBeforeValue;
        } else if (c == '>') {
          ++p;
          goto emit;
        } else {
          spans_.push_back({scratch_.size(), 0, 0, 0});
          state = State::kName;
        }
        break;
      case State::kBeforeValue: {  // before attribute value state
        if (IsTagSpace(c)) {
          ++p;
          break;
        }
        AttributeSpan& span = spans_.back();
        span.value_begin = span.value_end = scratch_.size();
        if (c == '>') {  // missing attribute value
          ++p;
          goto emit;
        }
        if (c == '"' || c == '\'') {
          // Attribute value (double- or single-quoted) state.
          const std::size_t open = ++p;
          const char* close = static_cast<const char*>(std::memchr(in.data() + open, c, n - open));
          if (close == nullptr) {
            pos_ = n;
            return false;
          }
          const std::size_t end = static_cast<std::size_t>(close - in.data());
          AppendDecoded(in.substr(open, end - open), true, scratch_);
          span.value_end = scratch_.size();
          p = end + 1;
          state = State::kAfterQuotedValue;
          break;
        }
        // Attribute value (unquoted) state.
        while (p < n && !IsTagSpace(in[p]) && in[p] != '>') {
          if (in[p] == '&') {
            p = detail::AppendReference(in, p, true, scratch_);
            continue;
          }
          const std::size_t begin = p;
          while (p < n && !IsTagSpace(in[p]) && in[p] != '>' && in[p] != '&') ++p;
          scratch_.append(in.substr(begin, p - begin));
        }
        span.value_end = scratch_.size();
        if (p == n) break;
        if (in[p] == '>') {
          // A "/" right before ">" makes the tag self-closing here too.
          self_closing = in[p - 1] == '/';
          ++p;
          goto emit;
        }
        ++p;
        state = State::kBeforeName;
        break;
      }
      case State::kAfterQuotedValue:  // after attribute value (quoted) state
        if (IsTagSpace(c)) {
          ++p;
          state = State::kBeforeName;
        } else if (c == '/') {
          ++p;
          state = State::kSelfClosing;
        } else if (c == '>') {
          ++p;
          goto emit;
        } else {
          state = State::kBeforeName;
        }
        break;
      case State::kSelfClosing:  // self-closing start tag state
        if (c == '>') {
          self_closing = true;
          ++p;
          goto emit;
        }
        state = State::kBeforeName;
        break;
    }
  }
  pos_ = n;
  return false;

emit:
  pos_ = p;
  token.type = end_tag ? TokenType::kEndTag : TokenType::kStartTag;
  token.data = std::string_view(scratch_).substr(0, name_end);
  if (!end_tag) {
    token.self_closing = self_closing;
    for (const AttributeSpan& s : spans_) {
      if (s.name_end == s.name_begin) continue;  // empty names are discarded
      attributes_.push_back(
          {std::string_view(scratch_).substr(s.name_begin, s.name_end - s.name_begin),
           std::string_view(scratch_).substr(s.value_begin, s.value_end - s.value_begin)});
    }
    token.attributes = attributes_;
  }
  return true;
}

}  // namespace inkfold::html
