// The Go highlighter: cuts the code text by the lexical rules of Go,
// comments included, and writes each token as a span of the Go class set.
// Space, tab, carriage return and newline between tokens (and a byte order
// mark that opens the text) are skipped by the scanner and written back as
// unclassed gap text, so the markup keeps the layout.
//
// The automatic semicolons a Go scanner inserts at line ends and at the end
// of the text carry no text of their own: they write nothing and leave the
// gap where it is, so the newline they stand for stays in the next gap. That
// makes them invisible here and the scanner does not track them.
//
// One pass over the text, one output buffer; every token is found by
// scanning forward from its start, so the cost is linear in the input.

#include <array>
#include <string>
#include <string_view>

#include "lib/text/unicode.h"
#include "lib/text/utf8.h"
#include "markdown/highlight/highlight.h"
#include "markdown/highlight/lexing.h"
#include "markdown/highlight/token_kind.h"
#include "markdown/highlight/word_set.h"

namespace inkfold::highlight {
namespace {

using detail::IsAsciiDigit;

constexpr detail::WordSet<25, 64> kKeywords(std::array<std::string_view, 25>{
    "break",  "case",        "chan", "const",   "continue", "default", "defer",
    "else",   "fallthrough", "for",  "func",    "go",       "goto",    "if",
    "import", "interface",   "map",  "package", "range",    "return",  "select",
    "struct", "switch",      "type", "var"});
static_assert(kKeywords.size() == 25 && kKeywords.max_probe() <= 4);

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

[[gnu::always_inline]] inline void write(markdown::SpanWriter& writer, TokenKind kind,
                                         std::string_view text, bool verbatim) {
  writer.Span(kGoClasses.Tag(kind), kGoClasses.Spanned(kind), text, verbatim);
}

struct Token {
  std::size_t end;
  TokenKind kind;
  bool malformed = false;  // a byte that begins no valid UTF-8 sequence
  bool verbatim = false;   // holds no byte that needs escaping
};

constexpr auto kSkipped = [] {
  std::array<bool, 256> t{};
  for (const unsigned char c : std::string_view(" \t\r\n")) t[c] = true;
  return t;
}();
bool isSkipped(char c) { return kSkipped[static_cast<unsigned char>(c)]; }

std::size_t decimalsEnd(std::string_view code, std::size_t pos) {
  while (pos < code.size() && IsAsciiDigit(code[pos])) ++pos;
  return pos;
}

bool at(std::string_view code, std::size_t pos, char c) {
  return pos < code.size() && code[pos] == c;
}

// A number starting at `pos` with a decimal digit, or with "." and a digit.
// Hexadecimal "0x" takes hex digits (possibly none) and ends; "0" and more
// digits ends unless ".", "e", "E" or "i" makes it decimal. There are no
// "0b"/"0o" prefixes and no "_" separators.
std::size_t numberEnd(std::string_view code, std::size_t pos) {
  if (code[pos] == '.') {
    pos = decimalsEnd(code, pos + 1);
  } else {
    if (code[pos] == '0') {
      ++pos;
      if (at(code, pos, 'x') || at(code, pos, 'X')) {
        ++pos;
        while (pos < code.size() && detail::IsHexDigit(code[pos])) ++pos;
        return pos;
      }
      pos = decimalsEnd(code, pos);
      if (!(at(code, pos, '.') || at(code, pos, 'e') || at(code, pos, 'E') || at(code, pos, 'i'))) {
        return pos;
      }
    } else {
      pos = decimalsEnd(code, pos);
    }
    if (at(code, pos, '.')) pos = decimalsEnd(code, pos + 1);
  }
  if (at(code, pos, 'e') || at(code, pos, 'E')) {
    ++pos;
    if (at(code, pos, '+') || at(code, pos, '-')) ++pos;
    pos = decimalsEnd(code, pos);
  }
  if (at(code, pos, 'i')) ++pos;
  return pos;
}

// Length of the longest operator at `pos`, 0 when none starts there.
std::size_t operatorLength(std::string_view code, std::size_t pos) {
  const char c = code[pos];
  const char next = pos + 1 < code.size() ? code[pos + 1] : '\0';
  const char third = pos + 2 < code.size() ? code[pos + 2] : '\0';
  switch (c) {
    case '+':
    case '-':
      return next == c || next == '=' ? 2 : 1;  // ++ += -- -=
    case '*':
    case '/':
    case '%':
    case '^':
    case '=':
    case '!':
      return next == '=' ? 2 : 1;  // *= /= %= ^= == !=
    case '&':
      if (next == '^') return third == '=' ? 3 : 2;  // &^= &^
      return next == '&' || next == '=' ? 2 : 1;     // && &=
    case '|':
      return next == '|' || next == '=' ? 2 : 1;  // || |=
    case '<':
      if (next == '<') return third == '=' ? 3 : 2;  // <<= <<
      return next == '=' || next == '-' ? 2 : 1;     // <= <-
    case '>':
      if (next == '>') return third == '=' ? 3 : 2;  // >>= >>
      return next == '=' ? 2 : 1;                    // >=
    case ':':
      return next == '=' ? 2 : 0;  // := (a lone ":" is punctuation)
    case '.':
      return next == '.' && third == '.' ? 3 : 0;  // ... (a lone "." is punctuation)
    default:
      return 0;
  }
}

TokenKind identifierKind(std::string_view word) {
  if (kKeywords.Contains(word)) return TokenKind::kKeyword;
  if (word == "true" || word == "false" || word == "iota" || word == "nil")
    return TokenKind::kLiteral;
  return TokenKind::kPlainText;
}

// The token at `pos`, which holds no skipped byte.
Token scanToken(std::string_view code, std::size_t pos) {
  const auto c = static_cast<unsigned char>(code[pos]);
  if (detail::IsAsciiLetter(c)) {
    const std::size_t end = detail::IdentifierEnd(code, pos + 1);
    return {end, identifierKind(code.substr(pos, end - pos)), false, true};
  }
  if (IsAsciiDigit(c) || (c == '.' && pos + 1 < code.size() && IsAsciiDigit(code[pos + 1]))) {
    return {numberEnd(code, pos), TokenKind::kNumber, false, true};
  }
  switch (c) {
    case '\'':
      return {detail::QuotedEnd(code, pos, false), TokenKind::kNumber};
    case '"':
      return {detail::QuotedEnd(code, pos, false), TokenKind::kString};
    case '`':
      return {detail::RawStringEnd(code, pos), TokenKind::kString};
    case '/':
      if (at(code, pos + 1, '/')) return {detail::LineCommentEnd(code, pos), TokenKind::kComment};
      if (at(code, pos + 1, '*')) return {detail::BlockCommentEnd(code, pos), TokenKind::kComment};
      break;
    case '(':
    case ')':
    case '[':
    case ']':
    case '{':
    case '}':
    case ',':
    case ';':
      return {pos + 1, TokenKind::kPlainText};
    default:
      break;
  }
  if (const std::size_t length = operatorLength(code, pos); length > 0) {
    return {pos + length, TokenKind::kKeyword};
  }
  if (c < 0x80) return {pos + 1, TokenKind::kPlainText};  // ".", ":", "#", "~", NUL, ...
  // A multi-byte character: a letter starts an identifier, anything else (a
  // no-break space, a later byte order mark) stands alone.
  const text::Decoded d = text::DecodeUtf8(code.substr(pos));
  if (!d.valid) return {pos + 1, TokenKind::kPlainText, true, true};
  if (text::IsLetter(d.code_point)) {
    const std::size_t end = detail::IdentifierEnd(code, pos + d.length);
    return {end, TokenKind::kPlainText, false, true};
  }
  return {pos + d.length, TokenKind::kPlainText, false, true};
}

}  // namespace

void AppendGo(markdown::PageOut& out, std::string_view code) {
  out.ReserveMore(code.size() * 4);
  markdown::SpanWriter writer(out);
  std::size_t pos = code.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  std::size_t gap = 0;
  while (true) {
    while (pos < code.size() && isSkipped(code[pos])) ++pos;
    if (pos == code.size()) break;
    // Gaps are spaces, tabs, line ends and a leading byte order mark.
    if (pos > gap) write(writer, TokenKind::kWhiteSpace, code.substr(gap, pos - gap), true);
    const Token token = scanToken(code, pos);
    // A malformed byte is written as U+FFFD; the gap resumes after that byte.
    write(writer, token.kind, token.malformed ? kReplacement : code.substr(pos, token.end - pos),
          token.verbatim);
    gap = pos = token.end;
  }
  if (gap < code.size()) write(writer, TokenKind::kWhiteSpace, code.substr(gap), true);
}

}  // namespace inkfold::highlight
