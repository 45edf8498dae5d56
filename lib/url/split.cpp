/*
 * Locates the parts of a URL by scanning for delimiters, without allocating. AuthorityBegin gives
 * the start, AuthorityEnd takes that start and finds the end, and SplitHostPort takes the text
 * between them. An npos start has to be caught in between, since AuthorityEnd answers it with the
 * size of the text.
 */
#include "lib/url/split.h"

namespace inkfold::url {
namespace {

constexpr bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

constexpr bool isSchemeChar(char c) {
  return isAlpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

std::string_view SchemeOf(std::string_view text) {
  if (text.empty() || !isAlpha(text[0])) return {};
  std::size_t i = 1;
  while (i < text.size() && isSchemeChar(text[i])) ++i;
  if (i == text.size() || text[i] != ':') return {};
  return text.substr(0, i);
}

std::size_t AuthorityBegin(std::string_view text, AuthorityRule rule) {
  switch (rule) {
    case AuthorityRule::kScheme: {
      const std::string_view scheme = SchemeOf(text);
      if (scheme.empty() || text.substr(scheme.size(), 3) != "://") return std::string_view::npos;
      return scheme.size() + 3;
    }
    case AuthorityRule::kSchemeCharsOrNetworkPath: {
      if (text.starts_with("//")) return 2;
      std::size_t i = 0;
      while (i < text.size() && isSchemeChar(text[i])) ++i;
      if (i == 0 || text.substr(i, 3) != "://") return std::string_view::npos;
      return i + 3;
    }
    case AuthorityRule::kFirstSeparator: {
      const std::size_t slashes = text.find("://");
      return slashes == std::string_view::npos ? slashes : slashes + 3;
    }
  }
  return std::string_view::npos;
}

std::size_t AuthorityEnd(std::string_view text, std::size_t begin) {
  // (A loop: find_first_of looks for each byte in the set in turn.)
  for (std::size_t i = begin; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '/' || c == '?' || c == '#') return i;
  }
  return text.size();
}

// RFC 3986 section 3.2: authority = [ userinfo "@" ] host [ ":" port ].
HostPort SplitHostPort(std::string_view authority) {
  // Searching from the right keeps an "@" inside the user information out of the host: "a@b@h"
  // leaves "h".
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  HostPort out;
  std::string_view rest;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return out;
    out.host = authority.substr(1, close - 1);
    rest = authority.substr(close + 1);
  } else {
    const std::size_t colon = authority.rfind(':');
    // Without a colon, npos as the count takes the whole authority as host, and rest stays empty.
    out.host = authority.substr(0, colon);
    if (colon != std::string_view::npos) rest = authority.substr(colon);
  }
  // A lone ":" as in "h:" has size 1, so the port stays empty and the split still succeeds.
  if (rest.size() > 1 && rest.front() == ':') out.port = rest.substr(1);
  out.ok = true;
  return out;
}

}  // namespace inkfold::url
