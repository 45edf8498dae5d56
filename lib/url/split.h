#pragma once
// Light splitting of URLs for the HTTP code: where the scheme and the
// authority stand, and the host and port inside an authority. Nothing is
// checked or decoded; the results are views into the text given. For a
// strict parse use ParseReference (lib/url/url.h).

#include <cstddef>
#include <string_view>

namespace inkfold::url {

// RFC 3986 section 3.1: the scheme at the start of `text` as written (a
// letter, then letters, digits, "+", "-" or "."), when a ":" follows it;
// empty otherwise.
std::string_view SchemeOf(std::string_view text);

// Which texts count as having an authority, for AuthorityBegin.
enum class AuthorityRule {
  // "scheme://" with a scheme as SchemeOf reads it (request targets).
  kScheme,
  // Any run of scheme characters before "://", or a leading "//" (a
  // network-path reference, section 4.2): finds an authority in more texts,
  // which suits masking a password.
  kSchemeCharsOrNetworkPath,
  // Whatever precedes the first "://" in the text.
  kFirstSeparator,
};

// The offset just past the "//" that begins the authority of `text`, or npos
// when by `rule` it has none.
std::size_t AuthorityBegin(std::string_view text, AuthorityRule rule);

// The end of an authority that begins at `begin`: the first "/", "?" or "#"
// after it, else the end of `text`.
std::size_t AuthorityEnd(std::string_view text, std::size_t begin);

// The host and the port of an authority, user information (to the last "@")
// left out. An IP literal's host comes without its brackets; `port` is what
// follows the last ":" after the host, empty when there is none. `ok` is
// false for an IP literal without its "]".
struct HostPort {
  std::string_view host;
  std::string_view port;
  bool ok = false;
};
HostPort SplitHostPort(std::string_view authority);

}  // namespace inkfold::url
