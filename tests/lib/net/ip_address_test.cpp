#include "lib/net/ip_address.h"

#include <gtest/gtest.h>

#include <string>

namespace inkfold::net {
namespace {

// The address in the form the tests compare: hexadecimal bytes, or "-".
std::string Dump(const std::optional<IpAddress>& a) {
  if (!a) return "-";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : a->bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

TEST(IpAddress, Parse) {
  struct Case {
    std::string_view text;
    std::string_view refused, allowed;  // Dump() with the zone refused or allowed
  };
  constexpr std::string_view kMapped10 = "00000000000000000000ffff0a000001";
  constexpr std::string_view kLinkLocal = "fe800000000000000000000000000001";
  const Case kCases[] = {
      {"10.0.0.1", kMapped10, kMapped10},
      {"::ffff:10.0.0.1", kMapped10, kMapped10},
      {"::1", "00000000000000000000000000000001", "00000000000000000000000000000001"},
      {"fe80::1", kLinkLocal, kLinkLocal},
      {"fe80::1%eth0", "-", kLinkLocal},
      {"fe80::1%", "-", kLinkLocal},
      {"10.0.0.1%eth0", "-", "-"},  // a zone only after IPv6
      {"", "-", "-"},
      {"01.2.3.4", "-", "-"},
      {"1.2.3", "-", "-"},
      {"256.0.0.1", "-", "-"},
      {"[::1]", "-", "-"},
      {"1.2.3.4:80", "-", "-"},
      {"example.com", "-", "-"},
      {std::string_view("1.2.3.4\0junk", 12), "00000000000000000000ffff01020304",
       "00000000000000000000ffff01020304"},  // a NUL ends the text
      {"0000:0000:0000:0000:0000:ffff:255.255.255.255", "00000000000000000000ffffffffffff",
       "00000000000000000000ffffffffffff"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Dump(ParseIpAddress(c.text)), c.refused) << c.text;
    EXPECT_EQ(Dump(ParseIpAddress(c.text, ZoneIndex::kAllowed)), c.allowed) << c.text;
  }
  // With the zone refused, text longer than any address fails before a NUL is seen.
  const std::string padded = std::string("1.2.3.4") + '\0' + std::string(40, 'x');
  EXPECT_EQ(Dump(ParseIpAddress(padded)), "-");
  EXPECT_EQ(Dump(ParseIpAddress(padded, ZoneIndex::kAllowed)), "00000000000000000000ffff01020304");

  EXPECT_TRUE(ParseIpAddress("127.8.9.10")->IsLoopback());
  EXPECT_TRUE(ParseIpAddress("::ffff:127.0.0.1")->IsLoopback());
  EXPECT_TRUE(ParseIpAddress("::1")->IsLoopback());
  EXPECT_FALSE(ParseIpAddress("::2")->IsLoopback());
  EXPECT_FALSE(ParseIpAddress("128.0.0.1")->IsLoopback());
  EXPECT_TRUE(ParseIpAddress("1.2.3.4")->IsV4());
  EXPECT_FALSE(ParseIpAddress("::102:304")->IsV4());
}

TEST(IpRange, ParseAndContain) {
  struct Case {
    std::string_view range, address;
    bool parsed, contains;
  };
  constexpr Case kCases[] = {
      {"127.0.0.1/8", "127.255.0.1", true, true},  // host bits ignored
      {"127.0.0.1/8", "128.0.0.1", true, false},
      {"172.16.0.0/12", "172.31.255.255", true, true},
      {"172.16.0.0/12", "172.32.0.0", true, false},
      {"10.0.0.0/8", "::ffff:10.1.2.3", true, true},  // the v4-mapped form counts as IPv4
      {"0.0.0.0/0", "1.2.3.4", true, true},
      {"0.0.0.0/0", "::1", true, false},  // an IPv4 range holds IPv4 only
      {"::/0", "1.2.3.4", true, true},    // an IPv6 range counts all 128 bits
      {"::ffff:0:0/96", "8.8.8.8", true, true},
      {"fc00::/7", "fdff::1", true, true},
      {"fc00::/7", "fe00::1", true, false},
      {"fe80::/10", "febf::1", true, true},
      {"fe80::/10", "fec0::1", true, false},
      {"1.2.3.4/32", "1.2.3.4", true, true},
      {"1.2.3.4/33", "", false, false},
      {"::1/129", "", false, false},
      {"::ffff:1.2.3.4/64", "", true, false},  // IPv6 form: 64 of 128 bits
      {"1.2.3.4/", "", false, false},
      {"1.2.3.4/-1", "", false, false},
      {"1.2.3.4/8x", "", false, false},
      {"1.2.3.4", "", false, false},
      {"host/8", "", false, false},
  };
  for (const Case& c : kCases) {
    const std::optional<IpRange> range = ParseIpRange(c.range);
    ASSERT_EQ(range.has_value(), c.parsed) << c.range;
    if (!range || c.address.empty()) continue;
    EXPECT_EQ(range->Contains(*ParseIpAddress(c.address)), c.contains)
        << c.range << " " << c.address;
  }
  EXPECT_FALSE(ParseIpRange("fe80::%eth0/10"));
  EXPECT_TRUE(ParseIpRange("fe80::%eth0/10", ZoneIndex::kAllowed));
}

}  // namespace
}  // namespace inkfold::net
