#include "page/path_pattern.h"

#include <array>

#include "lib/text/utf8.h"

namespace inkfold::page {
namespace {

// The ASCII members of the name's class.
constexpr auto kAsciiNameChar = [] {
  std::array<bool, 128> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  for (unsigned char c : std::string_view("/,.:_-")) t[c] = true;
  return t;
}();

// Whether every code point of `name` is in the class: the ASCII members,
// the fullwidth comma, ideographic full stop and fullwidth colon, and the
// ideographs U+4E00 to U+9FA5. Bytes that are not UTF-8 are in no class.
bool allNameChars(std::string_view name) {
  while (!name.empty()) {
    const auto b = static_cast<unsigned char>(name[0]);
    if (b < 0x80) {
      if (!kAsciiNameChar[b]) return false;
      name.remove_prefix(1);
      continue;
    }
    const text::Decoded d = text::DecodeUtf8(name);
    const char32_t c = d.code_point;
    if (!d.valid ||
        !(c == 0xFF0C || c == 0x3002 || c == 0xFF1A || (c >= 0x4E00 && c <= 0x9FA5))) {
      return false;
    }
    name.remove_prefix(d.length);
  }
  return true;
}

}  // namespace

const re2::RE2& PathPattern() {
  static const re2::RE2* pattern =
      new re2::RE2(R"(^/([/,.:，。：_\-a-zA-Z0-9\x{4e00}-\x{9fa5}]+)\.(md|markdown)$)");
  return *pattern;
}

// The pattern by hand, as it is matched for every request: the class takes
// "." too, so a path matches exactly when it ends in one of the two
// extensions and what lies between the first "/" and that extension is one
// or more members of the class.
bool MatchesPathPattern(std::string_view path) {
  std::string_view name;
  if (path.ends_with(".markdown")) {
    name = path.substr(0, path.size() - 9);
  } else if (path.ends_with(".md")) {
    name = path.substr(0, path.size() - 3);
  } else {
    return false;
  }
  if (name.size() < 2 || name[0] != '/') return false;
  return allNameChars(name.substr(1));
}

}  // namespace inkfold::page
