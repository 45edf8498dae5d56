#pragma once
// Percent-encoding (RFC 3986 section 2.1), with the bytes to keep as a
// parameter: each user of it has its own set.

#include <array>
#include <string>
#include <string_view>

namespace inkfold::url {

// A set of bytes, one flag per byte value.
using ByteSet = std::array<bool, 256>;

// The ASCII letters and digits plus the bytes of `extra`.
constexpr ByteSet AlphanumericPlus(std::string_view extra) {
  ByteSet set{};
  for (int c = 'a'; c <= 'z'; ++c) set[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) set[c] = true;
  for (int c = '0'; c <= '9'; ++c) set[c] = true;
  for (char c : extra) set[static_cast<unsigned char>(c)] = true;
  return set;
}

// Appends `bytes` with every byte outside `keep` written as "%XX" (upper-case
// hexadecimal digits). A "%" already in `bytes` is encoded too unless `keep`
// holds it.
void AppendPercentEncoded(std::string& out, std::string_view bytes, const ByteSet& keep);

// Replaces `out` with `in` decoded: every "%" must begin "%" HEXDIG HEXDIG.
// Returns false at the first "%" that does not; `out` is then unspecified.
bool PercentDecode(std::string_view in, std::string& out);

}  // namespace inkfold::url
