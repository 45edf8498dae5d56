// Comment states, bogus comment state and DOCTYPE states.
#include <cstring>

#include "lib/html/tokenizer.h"
#include "lib/html/tokenizer_internal.h"
#include "lib/text/byte_scan.h"

namespace inkfold::html {

using detail::AsciiLower;
using detail::IsTagSpace;
using detail::kReplacementUtf8;

namespace {

void appendCommentByte(char c, std::string& out) {
  if (c == '\0') {
    out.append(kReplacementUtf8);
  } else {
    out.push_back(c);
  }
}

}  // namespace

// Comment start state, from just after "<!--". The comment ends at "-->",
// "--!>", at the end of input, or abruptly at "<!-->" and "<!--->". The
// comment less-than sign states only report nesting errors and leave the
// data as written, so they are folded into the comment state.
void Tokenizer::readComment(std::size_t begin, Token& token) {
  const std::string_view in = in_;
  const std::size_t n = in.size();
  scratch_.clear();
  token.type = TokenType::kComment;
  std::size_t p = begin;
  // Comment start and comment start dash states: "<!-->" and "<!--->".
  if (p < n && in[p] == '>') {
    pos_ = p + 1;
    token.data = {};
    return;
  }
  if (p + 1 < n && in[p] == '-' && in[p + 1] == '>') {
    pos_ = p + 2;
    token.data = {};
    return;
  }
  enum class State { kComment, kEndDash, kEnd, kEndBang };
  State state = State::kComment;
  while (p < n) {
    const char c = in[p];
    switch (state) {
      case State::kComment: {
        // The run up to a "-" or NUL is the comment's data as it stands.
        const std::size_t stop = text::FindFirstOf<'-', '\0'>(in, p);
        scratch_.append(in.data() + p, stop - p);
        p = stop;
        if (p == n) break;
        if (in[p] == '-') {
          state = State::kEndDash;
        } else {
          scratch_.append(kReplacementUtf8);
        }
        ++p;
        break;
      }
      case State::kEndDash:  // comment end dash state
        if (c == '-') {
          state = State::kEnd;
          ++p;
        } else {
          scratch_.push_back('-');
          state = State::kComment;
        }
        break;
      case State::kEnd:  // comment end state
        if (c == '>') {
          pos_ = p + 1;
          token.data = scratch_;
          return;
        }
        if (c == '!') {
          state = State::kEndBang;
          ++p;
        } else if (c == '-') {
          scratch_.push_back('-');
          ++p;
        } else {
          scratch_.append("--");
          state = State::kComment;
        }
        break;
      case State::kEndBang:  // comment end bang state
        if (c == '>') {
          pos_ = p + 1;
          token.data = scratch_;
          return;
        }
        scratch_.append("--!");
        if (c == '-') {
          state = State::kEndDash;
          ++p;
        } else {
          state = State::kComment;
        }
        break;
    }
  }
  pos_ = n;
  token.data = scratch_;
}

// Bogus comment state: everything from `begin` to the next ">".
void Tokenizer::readBogusComment(std::size_t begin, Token& token) {
  const std::string_view in = in_;
  const char* gt = static_cast<const char*>(std::memchr(in.data() + begin, '>', in.size() - begin));
  const std::size_t end = gt ? static_cast<std::size_t>(gt - in.data()) : in.size();
  pos_ = gt ? end + 1 : end;
  token.type = TokenType::kComment;
  const std::string_view data = in.substr(begin, end - begin);
  if (std::memchr(data.data(), '\0', data.size()) == nullptr) {
    token.data = data;
    return;
  }
  scratch_.clear();
  for (char c : data) appendCommentByte(c, scratch_);
  token.data = scratch_;
}

// DOCTYPE state, from just after "<!DOCTYPE". Only the name is kept. Every
// DOCTYPE state ends the token at the first ">" (or at the end of input),
// so the public and system identifiers are skipped without being parsed.
void Tokenizer::readDoctype(std::size_t begin, Token& token) {
  const std::string_view in = in_;
  const std::size_t n = in.size();
  std::size_t p = begin;
  while (p < n && IsTagSpace(in[p])) ++p;  // before DOCTYPE name state
  scratch_.clear();
  while (p < n && !IsTagSpace(in[p]) && in[p] != '>') {  // DOCTYPE name state
    if (in[p] == '\0') {
      scratch_.append(kReplacementUtf8);
    } else {
      scratch_.push_back(AsciiLower(in[p]));
    }
    ++p;
  }
  const char* gt = static_cast<const char*>(std::memchr(in.data() + p, '>', n - p));
  pos_ = gt ? static_cast<std::size_t>(gt - in.data()) + 1 : n;
  token.type = TokenType::kDoctype;
  token.data = scratch_;
}

}  // namespace inkfold::html
