#include "page/path_pattern.h"

#include <gtest/gtest.h>

#include <string>

namespace inkfold::page {
namespace {

TEST(PathPattern, Cases) {
  struct Case {
    std::string_view path;
    bool matches;
  };
  const Case cases[] = {
      {"/a.md", true},
      {"/docs/guide.markdown", true},
      {"/a/b/c-d_e,f:g.h.md", true},
      {"/..md", true},
      {"/中文/说明.md", true},      // U+4E2D, U+6587 ...
      {"/一龥.md", true},           // U+4E00 and U+9FA5, the ends
      {"/，。：.md", true},         // the three fullwidth marks
      {"/\xe4\xb7\xbf.md", false},  // U+4DFF, just below the range
      {"/\xe9\xbe\xa6.md", false},  // U+9FA6, just above it
      {"/\xe4\xb8.md", false},      // a cut UTF-8 sequence
      {"/", false},
      {"/.md", false},
      {"/a.MD", false},
      {"/a.Md", false},
      {"/a b.md", false},
      {"/a.md/", false},
      {"/a.md\n", false},
      {"/a.mdx", false},
      {"a.md", false},
      {"/a+b.md", false},
      {"/favicon.ico", false},
      {"/a%20b.md", false},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchesPathPattern(c.path), c.matches) << c.path;
}

// The hand-written matcher and the regular expression agree on every path
// built from up to three pieces between a start and an end.
TEST(PathPattern, AgreesWithTheRegularExpression) {
  const std::string_view starts[] = {"", "/", "//", "a"};
  const std::string_view pieces[] = {
      "/",  ".",  "m",  "d",  "a",  "Z",  "9",  "_",          "-",          " ",    "+",  "%",
      "\n", "中", "，", "。", "：", "\xe4\xb8", "\xe9\xbe\xa6", "\x80", "\xc0\xae"};
  const std::string_view ends[] = {"", ".md", ".markdown", ".MD", "md", ".mdx", "/.md"};
  const std::size_t n = std::size(pieces);
  for (std::string_view start : starts) {
    for (std::size_t code = 0; code < (n + 1) * (n + 1) * (n + 1); ++code) {
      std::string middle;
      for (std::size_t k = code; k != 0; k /= n + 1) {
        if (k % (n + 1) != 0) middle.append(pieces[k % (n + 1) - 1]);
      }
      for (std::string_view end : ends) {
        const std::string path = std::string(start) + middle + std::string(end);
        ASSERT_EQ(MatchesPathPattern(path), re2::RE2::FullMatch(path, PathPattern())) << path;
      }
    }
  }
}

}  // namespace
}  // namespace inkfold::page
