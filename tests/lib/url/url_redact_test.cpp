#include "lib/url/url_redact.h"

#include <gtest/gtest.h>

namespace inkfold::url {
namespace {

TEST(RedactPassword, Cases) {
  struct Case {
    std::string_view url, want;
  };
  constexpr Case kCases[] = {
      {"http://user:secret@host:8003/docs/a.md", "http://user:***@host:8003/docs/a.md"},
      {"https://user:p@ss@host/", "https://user:***@host/"},  // a raw '@' in the password
      {"http://user:@host/", "http://user:***@host/"},
      {"http://:secret@host", "http://:***@host"},
      {"HTTP://u:pw@h?q=1", "HTTP://u:***@h?q=1"},
      {"//u:pw@h/x", "//u:***@h/x"},
      {"http://user@host/", "http://user@host/"},
      {"http://host/a:b@c", "http://host/a:b@c"},  // '@' in the path, not the authority
      {"http://host:8003/", "http://host:8003/"},
      {"http://host?u:p@x", "http://host?u:p@x"},
      {"mailto:u:p@host", "mailto:u:p@host"},
      {"not a url", "not a url"},
      {"", ""},
  };
  for (const Case& c : kCases) EXPECT_EQ(RedactPassword(c.url), c.want) << c.url;
}

}  // namespace
}  // namespace inkfold::url
