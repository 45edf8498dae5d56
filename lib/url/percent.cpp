/*
 * Encoding appends to the caller's string and copies kept bytes in whole runs, while decoding
 * clears the string first and works byte by byte, stopping at the first malformed escape.
 */
#include "lib/url/percent.h"

#include "lib/text/ascii.h"

namespace inkfold::url {

void AppendPercentEncoded(std::string& out, std::string_view bytes, const ByteSet& keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::size_t run = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (keep[c]) continue;
    out.append(bytes.data() + run, i - run);
    const char escape[3] = {'%', kHex[c >> 4], kHex[c & 15]};
    out.append(escape, 3);
    run = i + 1;
  }
  out.append(bytes.data() + run, bytes.size() - run);
}

bool PercentDecode(std::string_view in, std::string& out) {
  out.clear();
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out.push_back(in[i]);
      continue;
    }
    // Both digits must lie inside the input: for "%4" at the start, i + 2 equals the size 2, so
    // decoding fails before in[i + 2] is read.
    if (i + 2 >= in.size()) return false;
    const int hi = text::HexValue(in[i + 1]);
    const int lo = text::HexValue(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

}  // namespace inkfold::url
