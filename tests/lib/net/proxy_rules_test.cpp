#include "lib/net/proxy_rules.h"

#include <gtest/gtest.h>

namespace inkfold::net {
namespace {

// NO_PROXY addresses and ranges: the family of a range is the one it is
// written in, and an IPv6 entry may carry a zone.
TEST(ProxyRules, AddressEntries) {
  constexpr std::string_view kProxy = "http://proxy:3128";
  struct Case {
    std::string_view no_proxy, url, want;
  };
  constexpr Case kCases[] = {
      {"::ffff:0:0/96", "http://8.8.8.8/", ""},
      {"::ffff:0:0/96", "http://[2001:db8::1]/", kProxy},
      {"0.0.0.0/0", "http://[2001:db8::1]/", kProxy},
      {"0.0.0.0/0", "http://[::ffff:8.8.8.8]/", ""},
      {"10.0.0.0/33", "http://10.0.0.1/", kProxy},  // not a range: ignored
      {"fe80::1%eth0", "http://[fe80::1]/", ""},
      {"fe80::/10", "http://[fe80::1%25eth0]/", ""},
      {"[::2]:81", "http://[::2]:81/", ""},
      {"[::2]:81", "http://[::2]:82/", kProxy},
      {"", "http://[::ffff:127.0.0.1]/", ""},  // loopback never goes through a proxy
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(ProxyRules(std::string(kProxy), "", c.no_proxy).ProxyFor(c.url), c.want)
        << c.no_proxy << " " << c.url;
  }
}

}  // namespace
}  // namespace inkfold::net
