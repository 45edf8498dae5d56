#include "lib/net/url_redact.h"

namespace inkfold::net {

namespace {

bool isSchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

// Offset of the authority (just after "//"), or npos when `url` has none.
// RFC 3986 section 3: scheme ":" "//" authority, or a network-path reference.
std::size_t authorityStart(std::string_view url) {
  if (url.substr(0, 2) == "//") return 2;
  std::size_t i = 0;
  while (i < url.size() && isSchemeChar(url[i])) ++i;
  if (i == 0 || url.substr(i, 3) != "://") return std::string_view::npos;
  return i + 3;
}

}  // namespace

std::string RedactPassword(std::string_view url) {
  const std::size_t start = authorityStart(url);
  if (start == std::string_view::npos) return std::string(url);
  std::size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  const std::string_view authority = url.substr(start, end - start);
  // The user information ends at the last '@', so a raw '@' in a password
  // stays inside what is masked.
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  const std::size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  std::string out;
  out.reserve(url.size() + 3);
  out.append(url.substr(0, start + colon + 1));
  out.append("***");
  out.append(url.substr(start + at));
  return out;
}

}  // namespace inkfold::net
