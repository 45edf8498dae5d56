#include "lib/url/base64.h"

#include <array>
#include <cstdint>

namespace inkfold::url {
namespace {

// RFC 4648 section 4, Table 1: the value of each alphabet character, -1 for
// every other byte.
constexpr auto kValue = [] {
  std::array<std::int8_t, 256> t{};
  t.fill(-1);
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < kAlphabet.size(); ++i)
    t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}();

// Runs the decoder; `out` may be null to only check.
bool decode(std::string_view text, std::string* out) {
  if (text.size() % 4 != 0) return false;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::uint32_t bits = 0;
    int pad = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=') {
        // Padding (section 3.2): only in the last quantum, only as its
        // final one or two characters.
        if (!last || k < 2) return false;
        ++pad;
        bits <<= 6;
        continue;
      }
      if (pad > 0) return false;  // data after "="
      const int v = kValue[static_cast<unsigned char>(c)];
      if (v < 0) return false;
      bits = (bits << 6) | static_cast<std::uint32_t>(v);
    }
    if (out) {
      out->push_back(static_cast<char>(bits >> 16));
      if (pad < 2) out->push_back(static_cast<char>((bits >> 8) & 0xFF));
      if (pad < 1) out->push_back(static_cast<char>(bits & 0xFF));
    }
  }
  return true;
}

}  // namespace

bool IsBase64(std::string_view text) { return decode(text, nullptr); }

bool DecodeBase64(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size() / 4 * 3);
  return decode(text, &out);
}

}  // namespace inkfold::url
