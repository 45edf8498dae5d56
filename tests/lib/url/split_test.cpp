#include "lib/url/split.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/url/percent.h"

namespace inkfold::url {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

TEST(UrlSplit, SchemeAndAuthority) {
  struct Case {
    std::string_view text, scheme;
    std::size_t by_scheme, by_scheme_chars, by_separator;  // AuthorityBegin per rule
  };
  constexpr Case kCases[] = {
      {"http://h/p", "http", 7, 7, 7},
      {"HTTPS://h", "HTTPS", 8, 8, 8},
      {"a+b-c.d://h", "a+b-c.d", 10, 10, 10},
      {"1http://h", "", kNone, 8, 8},  // a scheme begins with a letter
      {"//h/p", "", kNone, 2, kNone},  // a network-path reference
      {"mailto:u@h", "mailto", kNone, kNone, kNone},
      {"http:/x://y", "http", kNone, kNone, 10},
      {"ht tp://h", "", kNone, kNone, 8},
      {"/p?u=http://h", "", kNone, kNone, 12},
      {"localhost:8003/x", "localhost", kNone, kNone, kNone},
      {"://h", "", kNone, kNone, 3},
      {"", "", kNone, kNone, kNone},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(SchemeOf(c.text), c.scheme) << c.text;
    EXPECT_EQ(AuthorityBegin(c.text, AuthorityRule::kScheme), c.by_scheme) << c.text;
    EXPECT_EQ(AuthorityBegin(c.text, AuthorityRule::kSchemeCharsOrNetworkPath), c.by_scheme_chars)
        << c.text;
    EXPECT_EQ(AuthorityBegin(c.text, AuthorityRule::kFirstSeparator), c.by_separator) << c.text;
  }
  EXPECT_EQ(AuthorityEnd("http://h:1/p", 7), 10u);
  EXPECT_EQ(AuthorityEnd("http://h?q", 7), 8u);
  EXPECT_EQ(AuthorityEnd("http://h#f", 7), 8u);
  EXPECT_EQ(AuthorityEnd("http://h", 7), 8u);
}

TEST(UrlSplit, HostPort) {
  struct Case {
    std::string_view authority, host, port;
    bool ok;
  };
  constexpr Case kCases[] = {
      {"h", "h", "", true},
      {"h:80", "h", "80", true},
      {"h:", "h", "", true},
      {"u:p@w@h:1", "h", "1", true},  // user information to the last "@"
      {"[::1]:8003", "::1", "8003", true},
      {"[::1]", "::1", "", true},
      {"[::1]x", "::1", "", true},
      {"[::1", "", "", false},
      {"", "", "", true},
  };
  for (const Case& c : kCases) {
    const HostPort hp = SplitHostPort(c.authority);
    EXPECT_EQ(hp.ok, c.ok) << c.authority;
    EXPECT_EQ(hp.host, c.host) << c.authority;
    EXPECT_EQ(hp.port, c.port) << c.authority;
  }
}

TEST(Percent, EncodeAndDecode) {
  constexpr ByteSet kKeep = AlphanumericPlus("-/");
  std::string out = "x:";
  AppendPercentEncoded(out, "a-b/c d%\xff", kKeep);
  EXPECT_EQ(out, "x:a-b/c%20d%25%FF");

  struct Case {
    std::string_view in;
    bool ok;
    std::string_view out;
  };
  constexpr Case kCases[] = {
      {"/a%20b", true, "/a b"}, {"%2f%2F", true, "//"}, {"%00", true, std::string_view("\0", 1)},
      {"plain", true, "plain"}, {"%", false, ""},       {"%4", false, ""},
      {"%4g", false, ""},       {"a%zz", false, ""},
  };
  for (const Case& c : kCases) {
    std::string decoded;
    EXPECT_EQ(PercentDecode(c.in, decoded), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(decoded, c.out) << c.in;
    }
  }
}

}  // namespace
}  // namespace inkfold::url
