// The generic highlighter, for code in any language but Go and diffs. It
// cuts the text into tokens without skipping anything, so the token texts
// put together are exactly the code text, and writes each token as a span
// of the generic class set (white space unclassed).
//
// One pass over the text, one output buffer; every token is found by
// scanning forward from its start, so the cost is linear in the input.

#include <array>
#include <string>
#include <string_view>

#include "lib/text/unicode.h"
#include "lib/text/utf8.h"
#include "markdown/highlight/highlight.h"
#include "markdown/highlight/keywords.h"
#include "markdown/highlight/lexing.h"
#include "markdown/highlight/token_kind.h"

namespace inkfold::highlight {
namespace {

using detail::IsAsciiDigit;
using detail::IsHexDigit;

// ASCII white space by the Unicode White_Space property: tab, newline,
// vertical tab, form feed, carriage return and space.
constexpr auto kAsciiWhiteSpace = [] {
  std::array<bool, 128> t{};
  for (unsigned char c : std::string_view("\t\n\v\f\r ")) t[c] = true;
  return t;
}();

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Digits of a number: every decimal digit whatever the base, hex digits
// too when `hex`, and "_" anywhere among them.
std::size_t digitsEnd(std::string_view code, std::size_t pos, bool hex) {
  while (pos < code.size()) {
    const auto c = static_cast<unsigned char>(code[pos]);
    if (!(IsAsciiDigit(c) || c == '_' || (hex && IsHexDigit(c)))) break;
    ++pos;
  }
  return pos;
}

// A number starting at `pos` with a decimal digit, or with "." and a digit:
// an optional prefix ("0x", "0o", "0b" in either case), digits, an optional
// fraction, an optional exponent ("e" or "p", a sign, decimal digits). A
// malformed number is still one token of everything read; there is no
// imaginary suffix.
std::size_t numberEnd(std::string_view code, std::size_t pos) {
  bool hex = false;
  if (code[pos] == '.') {
    pos = digitsEnd(code, pos + 1, false);
  } else {
    if (code[pos] == '0' && pos + 1 < code.size()) {
      const char prefix = lower(code[pos + 1]);
      if (prefix == 'x' || prefix == 'o' || prefix == 'b') {
        hex = prefix == 'x';
        pos += 2;
      }
    }
    pos = digitsEnd(code, pos, hex);
    if (pos < code.size() && code[pos] == '.') pos = digitsEnd(code, pos + 1, hex);
  }
  if (pos < code.size() && (lower(code[pos]) == 'e' || lower(code[pos]) == 'p')) {
    ++pos;
    if (pos < code.size() && (code[pos] == '+' || code[pos] == '-')) ++pos;
    pos = digitsEnd(code, pos, false);
  }
  return pos;
}

[[gnu::always_inline]] inline void write(markdown::SpanWriter& writer, TokenKind kind,
                                         std::string_view text, bool verbatim) {
  writer.Span(kGenericClasses.Tag(kind), kGenericClasses.Spanned(kind), text, verbatim);
}

// Keyword table first, then an upper-case first letter, then plain text.
TokenKind identifierKind(std::string_view word) {
  if (detail::IsGenericKeyword(word)) return TokenKind::kKeyword;
  const auto c = static_cast<unsigned char>(word[0]);
  const bool upper =
      c < 0x80 ? (c >= 'A' && c <= 'Z') : text::IsUpper(text::DecodeUtf8(word).code_point);
  return upper ? TokenKind::kTypeName : TokenKind::kPlainText;
}

}  // namespace

void AppendGeneric(markdown::PageOut& out, std::string_view code) {
  out.ReserveMore(code.size() * 4);
  markdown::SpanWriter writer(out);
  std::size_t pos = 0;
  while (pos < code.size()) {
    const auto c = static_cast<unsigned char>(code[pos]);
    std::size_t end = pos + 1;
    TokenKind kind = TokenKind::kPunctuation;
    // Identifiers, numbers, white space and whatever starts with a byte
    // above ASCII hold no byte that needs escaping.
    bool verbatim = true;
    if (c < 0x80) {
      if (detail::IsAsciiLetter(c)) {
        end = detail::IdentifierEnd(code, end);
        kind = identifierKind(code.substr(pos, end - pos));
      } else if (IsAsciiDigit(c) || (c == '.' && end < code.size() && IsAsciiDigit(code[end]))) {
        end = numberEnd(code, pos);
        kind = TokenKind::kNumber;
      } else if (c == '"' || c == '\'') {
        end = detail::QuotedEnd(code, pos, true);
        kind = TokenKind::kString;
        verbatim = false;
      } else if (c == '`') {
        end = detail::RawStringEnd(code, pos);
        kind = TokenKind::kString;
        verbatim = false;
      } else if (c == '/' && end < code.size() && (code[end] == '/' || code[end] == '*')) {
        end = code[end] == '/' ? detail::LineCommentEnd(code, pos)
                               : detail::BlockCommentEnd(code, pos);
        kind = TokenKind::kComment;
        verbatim = false;
      } else if (kAsciiWhiteSpace[c]) {
        // Each white-space character is a token of its own, but they carry
        // no span, so a run of them is written in one piece.
        kind = TokenKind::kWhiteSpace;
        while (end < code.size() && static_cast<unsigned char>(code[end]) < 0x80 &&
               kAsciiWhiteSpace[static_cast<unsigned char>(code[end])]) {
          ++end;
        }
      } else {
        verbatim = false;
      }
    } else {
      // A malformed byte stays a one-byte punctuation token, written as is.
      const text::Decoded d = text::DecodeUtf8(code.substr(pos));
      if (d.valid) {
        end = pos + d.length;
        if (text::IsLetter(d.code_point)) {
          end = detail::IdentifierEnd(code, end);
          kind = identifierKind(code.substr(pos, end - pos));
        } else if (text::IsWhiteSpace(d.code_point)) {
          kind = TokenKind::kWhiteSpace;
        }
      }
    }
    write(writer, kind, code.substr(pos, end - pos), verbatim);
    pos = end;
  }
}

}  // namespace inkfold::highlight
