#pragma once
// The proxy choice of the HTTP client, by the common environment variables.

#include <string>
#include <string_view>
#include <vector>

#include "lib/net/ip_address.h"

namespace inkfold::net {

// Which proxy a URL goes through. The rules of the common environment
// variables: HTTP_PROXY for http URLs and HTTPS_PROXY for https URLs (each
// also in lower case), and NO_PROXY, a comma-separated list of host names
// (matching the name and its subdomains; a leading "." or "*." matches only
// subdomains), IP addresses, CIDR ranges, each optionally with ":port", or
// "*" for every host. localhost and loopback addresses never use a proxy.
class ProxyRules {
 public:
  ProxyRules() = default;
  ProxyRules(std::string http_proxy, std::string https_proxy, std::string_view no_proxy);

  // Reads the environment. The upper-case HTTP_PROXY is not read when
  // REQUEST_METHOD is set: in a CGI environment it can come from a request's
  // "Proxy" header.
  static ProxyRules FromEnvironment();

  // The proxy for `url`, or empty when it goes direct.
  std::string_view ProxyFor(std::string_view url) const;

 private:
  struct Entry {
    enum Kind { kDomain, kAddress, kNetwork } kind;
    std::string host;         // kDomain: ".name"; lower case
    bool match_host = false;  // kDomain: "name" itself matches too
    IpRange network;          // kAddress: the address alone; kNetwork: the range
    std::string port;         // empty: any port
  };
  bool direct(std::string_view host, std::string_view port) const;

  std::string http_proxy_;
  std::string https_proxy_;
  bool no_proxy_all_ = false;
  std::vector<Entry> no_proxy_;
};

}  // namespace inkfold::net
