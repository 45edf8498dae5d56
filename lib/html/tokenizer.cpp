// The tokenizer's driver: input preprocessing, the data state, the text of
// RCDATA, RAWTEXT, script data and PLAINTEXT, and the dispatch on "<".
#include "lib/html/tokenizer.h"

#include <algorithm>
#include <cstring>

#include "lib/html/tokenizer_internal.h"

namespace inkfold::html {

using detail::AsciiLower;
using detail::IsAsciiAlpha;

namespace {

// Preprocessing the input stream: CR LF and lone CR become LF.
std::string normalizeNewlines(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\r') {
      out.push_back(in[i]);
      continue;
    }
    out.push_back('\n');
    if (i + 1 < in.size() && in[i + 1] == '\n') ++i;
  }
  return out;
}

// Elements whose start tag switches the tokenizer into another text state.
struct TextElement {
  std::string_view name;
  TextState state;
};
constexpr TextElement kTextElements[] = {
    {"iframe", TextState::kRawText},      {"noembed", TextState::kRawText},
    {"noframes", TextState::kRawText},    {"noscript", TextState::kRawText},
    {"plaintext", TextState::kPlainText}, {"script", TextState::kScriptData},
    {"style", TextState::kRawText},       {"textarea", TextState::kRcdata},
    {"title", TextState::kRcdata},        {"xmp", TextState::kRawText},
};

}  // namespace

Tokenizer::Tokenizer(std::string_view input, TextState state, std::string_view end_tag_name)
    : in_(input), state_(state), end_tag_name_(end_tag_name) {
  if (!input.empty() && std::memchr(input.data(), '\r', input.size()) != nullptr) {
    normalized_ = normalizeNewlines(input);
    in_ = normalized_;
  }
}

void Tokenizer::Reset(std::string_view input, TextState state, std::string_view end_tag_name) {
  in_ = input;
  pos_ = 0;
  last_tag_begin_ = kNoTag;
  state_ = state;
  end_tag_name_.assign(end_tag_name);
  normalized_.clear();
  if (!input.empty() && std::memchr(input.data(), '\r', input.size()) != nullptr) {
    normalized_ = normalizeNewlines(input);
    in_ = normalized_;
  }
}

bool Tokenizer::Next(Token& token) {
  token = Token{};
  while (pos_ < in_.size()) {
    if (state_ != TextState::kData) {
      if (nextRawText(token)) return true;
      continue;
    }
    if (in_[pos_] == '<' && startsMarkup(pos_)) {
      if (nextMarkup(token)) return true;
      continue;
    }
    return nextText(token);
  }
  return false;
}

// Data state: text up to the next "<" that begins markup, references decoded.
bool Tokenizer::nextText(Token& token) {
  const std::size_t begin = pos_;
  bool has_reference = false;
  std::size_t p = pos_;
  const char* const data = in_.data();
  const std::size_t n = in_.size();
  for (;; ++p) {
    // Most runs between tags are short: a byte loop finds their end sooner
    // than two library scans would; a longer run goes on with memchr.
    std::size_t lt = p;
    const std::size_t near = std::min(n, p + 32);
    for (; lt < near && data[lt] != '<'; ++lt) has_reference |= data[lt] == '&';
    if (lt == near && lt < n) {
      const char* hit = static_cast<const char*>(std::memchr(data + lt, '<', n - lt));
      const std::size_t far = hit ? static_cast<std::size_t>(hit - data) : n;
      if (!has_reference) has_reference = std::memchr(data + lt, '&', far - lt) != nullptr;
      lt = far;
    }
    p = lt;
    if (p == n || startsMarkup(p)) break;
  }
  pos_ = p;
  token.type = TokenType::kText;
  const std::string_view text = in_.substr(begin, p - begin);
  if (!has_reference) {
    token.data = text;
    return true;
  }
  scratch_.clear();
  AppendDecoded(text, false, scratch_);
  token.data = scratch_;
  return true;
}

// The text of RCDATA, RAWTEXT, script data or PLAINTEXT content, up to the
// appropriate end tag; afterwards the tokenizer is back in the data state,
// where the end tag itself is read.
bool Tokenizer::nextRawText(Token& token) {
  const std::size_t begin = pos_;
  std::size_t end;
  switch (state_) {
    case TextState::kScriptData:
      end = findScriptDataEnd(begin);
      break;
    case TextState::kPlainText:
      end = in_.size();
      break;
    default:
      end = findRawTextEnd(begin);
      break;
  }
  const bool decode = state_ == TextState::kRcdata;
  pos_ = end;
  if (end < in_.size()) state_ = TextState::kData;
  if (end == begin) return false;
  const std::string_view text = in_.substr(begin, end - begin);
  token.type = TokenType::kText;
  const bool has_nul = std::memchr(text.data(), '\0', text.size()) != nullptr;
  const bool has_reference = decode && std::memchr(text.data(), '&', text.size()) != nullptr;
  if (!has_nul && !has_reference) {
    token.data = text;
    return true;
  }
  // NUL becomes U+FFFD in these states.
  scratch_.clear();
  std::size_t p = 0;
  while (p < text.size()) {
    const char c = text[p];
    if (c == '\0') {
      scratch_.append(detail::kReplacementUtf8);
      ++p;
    } else if (c == '&' && decode) {
      p = detail::AppendReference(text, p, false, scratch_);
    } else {
      scratch_.push_back(c);
      ++p;
    }
  }
  token.data = scratch_;
  return true;
}

// Dispatch on the "<" at pos_, which startsMarkup() accepted.
bool Tokenizer::nextMarkup(Token& token) {
  const std::size_t lt = pos_;
  const char c = in_[lt + 1];
  if (IsAsciiAlpha(c)) {
    if (!readTag(lt + 1, false, token)) return false;
    enterTextStateFor(token.data);
    last_tag_begin_ = state_ == TextState::kData ? lt : kNoTag;
    return true;
  }
  if (c == '?') {
    readBogusComment(lt + 1, token);  // the "?" is part of the data
    return true;
  }
  if (c == '/') {
    const char d = in_[lt + 2];
    if (IsAsciiAlpha(d)) {
      if (!readTag(lt + 2, true, token)) return false;
      last_tag_begin_ = lt;
      return true;
    }
    if (d == '>') {
      pos_ = lt + 3;
      token.type = TokenType::kComment;
      token.data = {};
      return true;
    }
    readBogusComment(lt + 2, token);
    return true;
  }
  // Markup declaration open state.
  const std::string_view rest = in_.substr(lt + 2);
  if (rest.starts_with("--")) {
    readComment(lt + 4, token);
    return true;
  }
  if (rest.size() >= 7) {
    bool doctype = true;
    for (std::size_t i = 0; i < 7; ++i) doctype = doctype && AsciiLower(rest[i]) == "doctype"[i];
    if (doctype) {
      readDoctype(lt + 9, token);
      return true;
    }
  }
  // Anything else, "[CDATA[" included (there is no foreign content): bogus comment.
  readBogusComment(lt + 2, token);
  return true;
}

void Tokenizer::enterTextStateFor(std::string_view tag_name) {
  // Every one of them is 3 to 9 letters long and begins with one of these.
  if (tag_name.size() < 3 || tag_name.size() > 9) return;
  switch (tag_name[0]) {
    case 'i':
    case 'n':
    case 'p':
    case 's':
    case 't':
    case 'x':
      break;
    default:
      return;
  }
  for (const auto& e : kTextElements) {
    if (e.name == tag_name) {
      state_ = e.state;
      end_tag_name_.assign(tag_name);
      return;
    }
  }
}

}  // namespace inkfold::html
