#include "lib/url/url_redact.h"

#include "lib/url/split.h"

namespace inkfold::url {

std::string RedactPassword(std::string_view url) {
  // RFC 3986 section 3: scheme ":" "//" authority, or a network-path
  // reference; any run of scheme characters counts as a scheme here, so that
  // more texts are masked, never fewer.
  const std::size_t start = AuthorityBegin(url, AuthorityRule::kSchemeCharsOrNetworkPath);
  if (start == std::string_view::npos) return std::string(url);
  const std::size_t end = AuthorityEnd(url, start);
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

}  // namespace inkfold::url
