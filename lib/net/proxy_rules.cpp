// NO_PROXY entries are read once, into host suffixes, single addresses and
// address ranges; each URL is then matched against them in order.

#include "lib/net/proxy_rules.h"

#include <cstdlib>
#include <initializer_list>

#include "lib/text/ascii.h"
#include "lib/url/split.h"

namespace inkfold::net {
namespace {

using text::LoweredAscii;

std::string_view trimmed(std::string_view s) {
  return text::TrimRight(text::TrimLeft(s, text::kOptionalWhiteSpace),
                         text::kWhiteSpaceAndLineEnds);
}

// The scheme of `url` in lower case, or empty when it begins with none.
std::string schemeOf(std::string_view url) { return LoweredAscii(url::SchemeOf(url)); }

struct HostPort {
  std::string host;  // lower case, IPv6 without brackets
  std::string port;  // the scheme's default when none is given
};

// The host and port after the first "://"; an empty host when there is none.
HostPort hostPortOf(std::string_view url) {
  const std::size_t begin = url::AuthorityBegin(url, url::AuthorityRule::kFirstSeparator);
  if (begin == std::string_view::npos) return {};
  const url::HostPort split =
      url::SplitHostPort(url.substr(begin, url::AuthorityEnd(url, begin) - begin));
  if (!split.ok) return {};
  HostPort out{LoweredAscii(split.host), std::string(split.port)};
  if (out.port.empty()) out.port = schemeOf(url) == "https" ? "443" : "80";
  return out;
}

// List entries and URL hosts both come through here, so a zone is dropped on either side and
// "fe80::1%eth0" equals "fe80::1".
std::optional<IpAddress> parseAddress(std::string_view text) {
  return ParseIpAddress(text, ZoneIndex::kAllowed);
}

// An empty variable counts as unset, so the lookup can fall through to the next name.
const char* envValue(const char* name) {
  const char* v = std::getenv(name);
  return (v != nullptr && *v != '\0') ? v : nullptr;
}

}  // namespace

// Each item is sorted by shape: "*", then a range (has a slash), then an address, and whatever
// does not parse as an address becomes a domain. Malformed ranges and unclosed brackets are
// skipped without an error, and the other items still apply.
ProxyRules::ProxyRules(std::string http_proxy, std::string https_proxy, std::string_view no_proxy)
    : http_proxy_(std::move(http_proxy)), https_proxy_(std::move(https_proxy)) {
  while (!no_proxy.empty()) {
    const std::size_t comma = no_proxy.find(',');
    const std::string item = LoweredAscii(trimmed(no_proxy.substr(0, comma)));
    // `item` is its own string, so the list can advance now; without a comma the rest is dropped
    // and the loop ends.
    no_proxy.remove_prefix(comma == std::string_view::npos ? no_proxy.size() : comma + 1);
    if (item.empty()) continue;
    // A lone "*" makes the other entries pointless: those already stored are cleared and the
    // remaining text is not read.
    if (item == "*") {
      no_proxy_all_ = true;
      no_proxy_.clear();
      return;
    }
    Entry e{};
    // A CIDR range: address "/" prefix length.
    if (item.find('/') != std::string::npos) {
      if (const std::optional<IpRange> range = ParseIpRange(item, ZoneIndex::kAllowed)) {
        e.kind = Entry::kNetwork;
        e.network = *range;
        no_proxy_.push_back(e);
      }
      continue;
    }
    // host, host:port, [v6], [v6]:port, or a bare IPv6 address.
    std::string_view host = item;
    // "[::1]:8080" has its bracket at 4, giving port "8080" and host "::1". Without brackets, only
    // a single colon separates a port; two or more mean a bare IPv6 address, which stays whole.
    if (host.front() == '[') {
      const std::size_t close = host.find(']');
      if (close == std::string_view::npos) continue;
      if (host.size() > close + 2 && host[close + 1] == ':') e.port = host.substr(close + 2);
      host = host.substr(1, close - 1);
    } else if (const std::size_t colon = host.find(':');
               colon != std::string_view::npos &&
               host.find(':', colon + 1) == std::string_view::npos) {
      e.port = host.substr(colon + 1);
      host = host.substr(0, colon);
    }
    if (host.empty()) continue;
    if (const std::optional<IpAddress> address = parseAddress(host)) {
      e.kind = Entry::kAddress;
      e.network = {*address, 128};
      no_proxy_.push_back(e);
      continue;
    }
    e.kind = Entry::kDomain;
    // "*.example.com" becomes ".example.com" and matches subdomains only, while "example.com" is
    // stored with a dot added and match_host set. At least the dot remains after the cut, so
    // front() is valid.
    if (host.substr(0, 2) == "*.") host.remove_prefix(1);
    e.match_host = host.front() != '.';
    e.host = e.match_host ? "." + std::string(host) : std::string(host);
    no_proxy_.push_back(std::move(e));
  }
}

ProxyRules ProxyRules::FromEnvironment() {
  auto first = [](std::initializer_list<const char*> names) {
    // The first name with a non-empty value wins, so upper case takes precedence over lower case.
    for (const char* n : names) {
      if (const char* v = envValue(n)) return std::string(v);
    }
    return std::string();
  };
  const bool cgi = envValue("REQUEST_METHOD") != nullptr;
  std::string http = cgi ? first({"http_proxy"}) : first({"HTTP_PROXY", "http_proxy"});
  std::string https = first({"HTTPS_PROXY", "https_proxy"});
  return ProxyRules(std::move(http), std::move(https), first({"NO_PROXY", "no_proxy"}));
}

// Expects `host` as hostPortOf returns it, in lower case and without brackets, because the
// comparisons are exact. Loopback is decided before the list, so it goes direct even when NO_PROXY
// is empty.
bool ProxyRules::direct(std::string_view host, std::string_view port) const {
  if (host == "localhost") return true;
  const std::optional<IpAddress> address = parseAddress(host);
  if (address && address->IsLoopback()) return true;
  if (no_proxy_all_) return true;
  for (const Entry& e : no_proxy_) {
    const bool port_ok = e.port.empty() || e.port == port;
    switch (e.kind) {
      case Entry::kNetwork:
        if (address && e.network.Contains(*address)) return true;
        break;
      case Entry::kAddress:
        if (address && port_ok && *address == e.network.network) return true;
        break;
      case Entry::kDomain: {
        const bool suffix =
            host.size() >= e.host.size() && host.substr(host.size() - e.host.size()) == e.host;
        // Skips the stored dot to compare the bare name, which the suffix test cannot match
        // because it is one character shorter.
        const bool itself = e.match_host && host == std::string_view(e.host).substr(1);
        if ((suffix || itself) && port_ok) return true;
        break;
      }
    }
  }
  return false;
}

std::string_view ProxyRules::ProxyFor(std::string_view url) const {
  const std::string scheme = schemeOf(url);
  // Schemes other than http and https have no proxy and go direct.
  const std::string* proxy = scheme == "https"  ? &https_proxy_
                             : scheme == "http" ? &http_proxy_
                                                : nullptr;
  if (proxy == nullptr || proxy->empty()) return {};
  const HostPort hp = hostPortOf(url);
  // A URL whose authority cannot be split has an empty host and also goes direct.
  if (hp.host.empty() || direct(hp.host, hp.port)) return {};
  // The result is a view into this object's string, so it must not outlive the ProxyRules.
  return *proxy;
}

}  // namespace inkfold::net
