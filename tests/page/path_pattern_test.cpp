#include "page/path_pattern.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace inkfold::page
