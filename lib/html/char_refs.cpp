// Character references (HTML5 "character reference state" and the states it
// leads to): named references from the full table, numeric references.
#include <algorithm>
#include <array>

#include "lib/html/entities.h"
#include "lib/html/tokenizer.h"
#include "lib/html/tokenizer_internal.h"
#include "lib/text/ascii.h"
#include "lib/text/utf8.h"

namespace inkfold::html {
namespace detail {
namespace {

// Numeric character reference end state: code points 0x80 to 0x9F are read
// as Windows-1252; 0 marks the five that Windows-1252 leaves undefined and
// that stay as they are.
constexpr std::array<char32_t, 32> kWindows1252 = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,       // 88-8F
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,  // 98-9F
};

// Values beyond this are all the same to the decoder (they become U+FFFD), so
// accumulation stops growing there and long digit runs cannot overflow.
constexpr char32_t kCodePointCap = 0x110000;

void appendEntity(const Entity& e, std::string& out) {
  text::AppendUtf8(out, e.first);
  if (e.second != 0) text::AppendUtf8(out, e.second);
}

// Numeric character reference state, from in[hash] == '#'.
std::size_t appendNumeric(std::string_view in, std::size_t amp, std::size_t hash,
                          std::string& out) {
  std::size_t p = hash + 1;
  const bool hex = p < in.size() && (in[p] == 'x' || in[p] == 'X');
  if (hex) ++p;
  const std::size_t digits = p;
  char32_t value = 0;
  for (; p < in.size(); ++p) {
    const int d = hex ? text::HexValue(in[p]) : (IsAsciiDigit(in[p]) ? in[p] - '0' : -1);
    if (d < 0) break;
    value = std::min<char32_t>(value * (hex ? 16 : 10) + static_cast<char32_t>(d), kCodePointCap);
  }
  if (p == digits) {
    // Absence of digits in numeric character reference: "&#" or "&#x" as written.
    out.append(in.substr(amp, p - amp));
    return p;
  }
  if (p < in.size() && in[p] == ';') ++p;
  // Numeric character reference end state.
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    value = text::kReplacementCharacter;
  } else if (value >= 0x80 && value <= 0x9F && kWindows1252[value - 0x80] != 0) {
    value = kWindows1252[value - 0x80];
  }
  text::AppendUtf8(out, value);
  return p;
}

}  // namespace

std::size_t AppendReference(std::string_view in, std::size_t amp, bool in_attribute,
                            std::string& out) {
  const std::size_t start = amp + 1;
  if (start < in.size() && in[start] == '#') return appendNumeric(in, amp, start, out);
  // Named character reference state: the run of ASCII alphanumerics.
  std::size_t end = start;
  while (end < in.size() && IsAsciiAlnum(in[end])) ++end;
  if (end == start) {
    out.push_back('&');
    return start;
  }
  const std::string_view run = in.substr(start, end - start);
  if (end < in.size() && in[end] == ';') {
    if (const Entity* e = FindEntity(in.substr(start, end + 1 - start))) {
      appendEntity(*e, out);
      return end + 1;
    }
  }
  if (const Entity* e = FindEntity(run)) {
    // A legacy name without ";" followed by "=" in an attribute value stays
    // as written (historical reasons: query strings in URLs).
    if (in_attribute && end < in.size() && in[end] == '=') {
      out.append(in.substr(amp, end - amp));
      return end;
    }
    appendEntity(*e, out);
    return end;
  }
  if (!in_attribute) {
    // In text the longest leading part that is a name is decoded. Only
    // legacy names (2 to 6 characters) can be a proper prefix of a run.
    for (std::size_t len = std::min<std::size_t>(6, run.size() - 1); len >= 2; --len) {
      if (const Entity* e = FindEntity(run.substr(0, len))) {
        appendEntity(*e, out);
        return start + len;
      }
    }
  }
  out.append(in.substr(amp, end - amp));
  return end;
}

}  // namespace detail

void AppendDecoded(std::string_view text, bool in_attribute, std::string& out) {
  std::size_t p = 0;
  while (p < text.size()) {
    const std::size_t amp = text.find('&', p);
    if (amp == std::string_view::npos) {
      out.append(text.substr(p));
      return;
    }
    out.append(text.substr(p, amp - p));
    p = detail::AppendReference(text, amp, in_attribute, out);
  }
}

}  // namespace inkfold::html
