#include "page/client_address.h"

#include <gtest/gtest.h>

namespace inkfold::page {
namespace {

TEST(ClientAddress, Cases) {
  struct Case {
    std::string_view forwarded, real_ip, remote, client;
  };
  const Case cases[] = {
      // No header: the connection's host.
      {"", "", "192.0.2.1:5000", "192.0.2.1"},
      {"", "", "[::1]:5000", "::1"},
      {"", "", "unix-socket", "unix-socket"},
      {"", "", "[::1:5000", ""},
      {"", "", "a:b:c", ""},
      // The first public address in X-Forwarded-For.
      {"10.1.2.3, 203.0.113.7", "", "127.0.0.1:1", "203.0.113.7"},
      {" 203.0.113.7 ,198.51.100.1", "", "127.0.0.1:1", "203.0.113.7"},
      {"unknown, 2001:db8::1", "", "127.0.0.1:1", "2001:db8::1"},
      {"203.0.113.7:8080, 198.51.100.1", "", "127.0.0.1:1", "198.51.100.1"},
      {"01.2.3.4, 198.51.100.2", "", "127.0.0.1:1", "198.51.100.2"},
      // Only private ones: X-Real-Ip as received, even empty or not an address.
      {"10.0.0.1, 192.168.1.1", "", "127.0.0.1:1", ""},
      {"127.255.0.1,172.31.255.255,169.254.9.9", "x<&y", "127.0.0.1:1", "x<&y"},
      {"::1, fd00::1, fc00::2, fe80::1, febf::1", "203.0.113.9", "127.0.0.1:1", "203.0.113.9"},
      {"::ffff:10.0.0.1", "r", "127.0.0.1:1", "r"},
      // Just outside the ranges.
      {"172.32.0.1", "", "127.0.0.1:1", "172.32.0.1"},
      {"172.15.255.255", "", "127.0.0.1:1", "172.15.255.255"},
      {"fec0::1", "", "127.0.0.1:1", "fec0::1"},
      {"::2", "", "127.0.0.1:1", "::2"},
      {"::ffff:203.0.113.5", "", "127.0.0.1:1", "::ffff:203.0.113.5"},
      // X-Real-Ip alone.
      {"", "10.0.0.5", "127.0.0.1:1", "10.0.0.5"},
  };
  for (const Case& c : cases) {
    net::Request request;
    request.remote_address = std::string(c.remote);
    if (!c.forwarded.empty()) request.headers.set("x-forwarded-for", c.forwarded);
    if (!c.real_ip.empty()) request.headers.set("X-REAL-IP", c.real_ip);
    EXPECT_EQ(ClientAddress(request), c.client) << c.forwarded << " | " << c.real_ip;
  }
}

TEST(ClientAddress, UsesTheFirstHeaderOfEachName) {
  net::Request request;
  request.remote_address = "127.0.0.1:1";
  request.headers.insert("X-Forwarded-For", "10.0.0.1");
  request.headers.insert("X-Forwarded-For", "203.0.113.7");
  request.headers.insert("X-Real-Ip", "first");
  request.headers.insert("X-Real-Ip", "second");
  EXPECT_EQ(ClientAddress(request), "first");
}

}  // namespace
}  // namespace inkfold::page
