#pragma once
// One escape loop for every byte-by-byte escape: a table gives each byte its
// replacement, and runs of bytes without one are appended whole.

#include <array>
#include <initializer_list>
#include <string>
#include <string_view>

#include "lib/text/byte_scan.h"

namespace inkfold::text {

// The replacement of each byte; an empty entry keeps the byte as it is.
using EscapeTable = std::array<std::string_view, 256>;

struct Replacement {
  char byte;
  std::string_view text;  // must not be empty
};

constexpr EscapeTable MakeEscapeTable(std::initializer_list<Replacement> replacements) {
  EscapeTable table{};
  for (const Replacement& r : replacements) table[static_cast<unsigned char>(r.byte)] = r.text;
  return table;
}

// Appends `text` to `out` with every byte that `table` names replaced.
inline void AppendEscaped(std::string& out, std::string_view text, const EscapeTable& table) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::string_view replacement = table[static_cast<unsigned char>(text[i])];
    if (replacement.empty()) continue;
    out.append(text.data() + run, i - run);
    out.append(replacement);
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

// The same for the hot escapes of a page: `Bytes` are exactly the bytes that
// `table` replaces, and are found several bytes at a time.
// Most texts hold none of them: that case is small enough to inline, and
// the loop over the replacements is a call of its own.
namespace detail {
template <char... Bytes>
[[gnu::noinline]] void AppendEscapedFrom(std::string& out, std::string_view text, std::size_t i,
                                         const EscapeTable& table) {
  std::size_t run = 0;
  for (; i < text.size(); i = FindFirstOf<Bytes...>(text, i + 1)) {
    out.append(text.data() + run, i - run);
    out.append(table[static_cast<unsigned char>(text[i])]);
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
}
}  // namespace detail

template <char... Bytes>
inline void AppendEscaped(std::string& out, std::string_view text, const EscapeTable& table) {
  const std::size_t first = FindFirstOf<Bytes...>(text);
  if (first == text.size()) {
    out.append(text);
  } else {
    detail::AppendEscapedFrom<Bytes...>(out, text, first, table);
  }
}

}  // namespace inkfold::text
