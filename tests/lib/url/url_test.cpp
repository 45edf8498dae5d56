#include "lib/url/url.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/support/json.h"

namespace inkfold::url {
namespace {

constexpr std::string_view kFails = "<fails>";

std::string normalize(std::string_view text) {
  std::string out;
  return NormalizeReference(text, out) ? out : std::string(kFails);
}

struct Case {
  std::string_view input, normalized;
};

TEST(Url, NormalizedForm) {
  constexpr Case kCases[] = {
      // Relative references.
      {"other.md", "other.md"},
      {"../a/b.md?x=1#sec", "../a/b.md?x=1#sec"},
      {"/abs/path", "/abs/path"},
      {"?", "?"},
      {"a?", "a?"},
      {"a?b?c", "a?b?c"},
      {"#", ""},
      {"a#", "a"},
      {"", ""},
      {"///x", "///x"},
      // Schemes are lower-cased; opaque parts kept as written.
      {"HTTP://Example.com/A", "http://Example.com/A"},
      {"mailto:Joe@Example.com?subject=Hi%20there", "mailto:Joe@Example.com?subject=Hi%20there"},
      {"MailTo:x", "mailto:x"},
      {"http:", "http:"},
      {"http:g", "http:g"},
      {"data:image/png;base64,AAAA", "data:image/png;base64,AAAA"},
      {"1abc:x/y", kFails},  // no scheme (leading digit), so a colon in the first segment
      {"a%3Ab", "a%3Ab"},
      // Authority, user information, port.
      {"http://user:pa%20ss@host:8080/p", "http://user:pa%20ss@host:8080/p"},
      {"http://us'er@host/", "http://us%27er@host/"},
      {"http://a@b@host/", "http://a%40b@host/"},
      {"http://@host", "http://@host"},
      {"http://[::1]:80/", "http://[::1]:80/"},
      {"//cdn.example.com/x.png", "//cdn.example.com/x.png"},
      {"http://", "http:"},
      {"http:///x", "http:///x"},
      {"http://h\xC3\xA9st/", "http://h%C3%A9st/"},
      {"http://h%C3%A9st/", "http://h%C3%A9st/"},
      {"http://a%25b/", "http://a%25b/"},
      {"http://host:80x/", kFails},
      {"http://host:/", "http://host:/"},
      {"http://[::1/", kFails},
      {"http://[::1]x/", kFails},
      {"http://ho st/", kFails},
      {"http://ho{st/", kFails},
      {"http://ho%41st/", kFails},  // escaped ASCII in a host
      {"http://us\"er@host/", kFails},
      // Percent-encoding of paths and fragments.
      {"/caf\xC3\xA9", "/caf%C3%A9"},
      {"/a'b/\xC3\xA9", "/a%27b/%C3%A9"},
      {"/a'b(c)", "/a'b(c)"},
      {"/%7e%2F", "/%7e%2F"},
      {"/%7e%2F\xC3\xA9", "/~/%C3%A9"},  // re-encoding decodes every escape
      {"#\xE4\xBD\xA0\xE5\xA5\xBD-\xE4\xB8\x96\xE7\x95\x8C",
       "#%E4%BD%A0%E5%A5%BD-%E4%B8%96%E7%95%8C"},
      {"#a'b%41[c]", "#a%27bA%5Bc%5D"},
      {"#a/b?c", "#a/b?c"},
      // Bad escapes, controls, colons.
      {"/a%zz", kFails},
      {"/a%4", kFails},
      {"#%", kFails},
      {"http://u%g@h/", kFails},
      {"a\x01", kFails},
      {"a\x7F", kFails},
      // Past the first sixteen bytes, and among bytes above 0x7F.
      {"https://example.com/a/b\x1F", kFails},
      {"https://example.com/\xC3\xA9\x7F/a/b/c/d", kFails},
      {"https://example.com/\xFF\x80/a/b/c/d/e/f", "https://example.com/%FF%80/a/b/c/d/e/f"},
      // Kept runs between escapes, and escapes at the very end.
      {"#ab'cd%41ef(g)%4", kFails},
      {"#ab'cd%41ef[g]%5d", "#ab%27cdAef%5Bg%5D%5D"},
      {"http://us'er'x@host/", "http://us%27er%27x@host/"},
      {":x", kFails},
      {"a:b/c", "a:b/c"},  // a scheme of its own; the link check refuses it
      {"a/b:c", "a/b:c"},
      {"./a:b", "./a:b"},
      // Decoding must not turn a path into a scheme or an authority.
      {"javascript%3Aalert(1)//\"", "./javascript:alert%281%29//%22"},
      {"%2F%2Fevil.example/\xC3\xA9", "/.//evil.example/%C3%A9"},
  };
  for (const Case& c : kCases) EXPECT_EQ(normalize(c.input), c.normalized) << c.input;
}

TEST(Url, NormalizedFormIsStable) {
  for (std::string_view input : {"/a'b/\xC3\xA9", "javascript%3Aalert(1)//\"", "%2F%2Fx/\xC3\xA9",
                                 "#a'b%41", "http://a@b@h\xC3\xA9/%zz"}) {
    const std::string once = normalize(input);
    if (once == kFails) continue;
    EXPECT_EQ(normalize(once), once) << input;
  }
}

TEST(Url, PlainFragmentTestAgreesWithTheParser) {
  // Accepted only where the parse succeeds and normalising keeps the text.
  for (std::string_view input :
       {"#a", "#Sec-1.2_x~", "#a/b?c=d&e@f!()*+,;:$", "#", "", "a#b", "#a b", "#%41", "#a'b",
        "#\xC3\xA9", "#a#b", "#a\"", "#<x>", "#a\x01", "##"}) {
    const bool plain = IsPlainFragmentReference(input);
    std::string normalized;
    const bool keeps = input.starts_with('#') && input.size() > 1 &&
                       NormalizeReference(input, normalized) && normalized == input;
    EXPECT_EQ(plain, keeps) << input;
  }
}

// What the quick parse claims, checked against the full one: the same
// components, and a normalised form that is the text itself.
void expectPlainAgrees(std::string_view input) {
  Reference quick;
  if (!ParsePlainReference(input, quick)) return;
  Reference full;
  ASSERT_TRUE(ParseReference(input, full)) << input;
  EXPECT_EQ(quick.scheme, full.scheme) << input;
  EXPECT_EQ(quick.has_opaque, full.has_opaque) << input;
  EXPECT_EQ(quick.has_authority, full.has_authority) << input;
  EXPECT_EQ(quick.has_userinfo, full.has_userinfo) << input;
  EXPECT_EQ(quick.host, full.host) << input;
  EXPECT_EQ(quick.path, full.path) << input;
  EXPECT_EQ(quick.has_query, full.has_query) << input;
  EXPECT_EQ(quick.query, full.query) << input;
  EXPECT_EQ(quick.fragment, full.fragment) << input;
  std::string normalized;
  AppendNormalized(full, normalized);
  EXPECT_EQ(normalized, input);
}

TEST(Url, PlainParseAgreesWithTheParser) {
  // The usual shapes take the quick parse.
  for (std::string_view input :
       {"https://example.com/", "http://a.b:8080/x/y.html?q=1&r=%7E#top", "http://x", "http://x?",
        "https://x/a%20b@c", "/img/a.png", "a.png", "../a/b:c", "?q", "mailto-x/y", "ftp://h/"}) {
    Reference ref;
    EXPECT_TRUE(ParsePlainReference(input, ref)) << input;
    expectPlainAgrees(input);
  }
  // Others leave it to the full parse.
  for (std::string_view input :
       {"", "HTTP://x/", "http:x", "mailto:a@b", "http://u@h/", "http://[::1]/", "http://h%41/",
        "http://x/#", "http://x/#a%41", "http://x/a%zz", "http://x/\xC3\xA9", "http://x/a b",
        "//h/p", "a:b", "1:x/", ":x", "http://:80/", "http://x#a#b", "http://x/<a>"}) {
    Reference ref;
    EXPECT_FALSE(ParsePlainReference(input, ref)) << input;
  }
  // Random texts over the bytes that matter.
  constexpr std::string_view kBytes = "aZ09:/?#%@[]._~-+&=!'()*,;$\"<> \x01\xC3hHtp";
  constexpr std::string_view kPathBytes = "abcdefABCDEF0123456789/._~-+&=!:@aaaaaaaa%?#";
  std::mt19937 rng(20270103);
  std::string input;
  for (int round = 0; round < 200000; ++round) {
    input.clear();
    if (rng() % 2 == 0) input = rng() % 2 == 0 ? "http://" : "/";
    // Half of them mostly of bytes a path keeps, for long plain runs.
    const std::string_view bytes = rng() % 2 == 0 ? kBytes : kPathBytes;
    const std::size_t length = rng() % 40;
    for (std::size_t i = 0; i < length; ++i) input += bytes[rng() % bytes.size()];
    expectPlainAgrees(input);
    if (HasFailure()) break;
  }
}

// The examples quoted in RFC 3986 split as its appendix B says, and are
// already in normalised form.
TEST(Url, Rfc3986Examples) {
  std::string text;
  ASSERT_TRUE(
      testing::ReadFile(std::string(INKFOLD_TEST_DATA_DIR) + "/rfc3986/examples.json", &text));
  testing::JsonReader reader(text);
  const testing::Json root = reader.Parse();
  ASSERT_TRUE(reader.ok());
  int count = 0;
  for (const testing::Json& v : root.find("vectors")->array) {
    const std::string& input = v.find("input")->string;
    ++count;
    Reference ref;
    ASSERT_TRUE(ParseReference(input, ref)) << input;
    EXPECT_EQ(normalize(input), input);
    const testing::Json* parts = v.find("components_appendix_b");
    if (parts == nullptr) continue;
    auto expect = [&](const char* key, bool present, std::string_view value) {
      const testing::Json* j = parts->find(key);
      EXPECT_EQ(present, !j->is_null()) << input << " " << key;
      if (present && !j->is_null()) {
        EXPECT_EQ(value, j->string) << input << " " << key;
      }
    };
    expect("scheme", !ref.scheme.empty(), ref.scheme);
    expect("authority", ref.has_authority,
           ref.has_userinfo ? std::string(ref.userinfo) + "@" + std::string(ref.host)
                            : std::string(ref.host));
    expect("path", true, ref.has_opaque ? ref.opaque : ref.path);
    expect("query", ref.has_query, ref.query);
    expect("fragment", !ref.fragment.empty(), ref.fragment);
  }
  EXPECT_EQ(count, 53);
}

}  // namespace
}  // namespace inkfold::url
