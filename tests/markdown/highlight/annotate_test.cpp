#include "markdown/highlight/annotate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "markdown/highlight/text_escape.h"

namespace inkfold::highlight {
namespace {

// Brackets every piece of text, so the tests see how the applier cut it.
void bracketEscape(std::string& out, std::string_view text) {
  out += '[';
  AppendTextEscaped(out, text);
  out += ']';
}

TEST(SortAnnotations, ByStartThenLongerFirstThenRank) {
  std::vector<Annotation> annotations = {
      {2, 3, "e", "", 0}, {0, 5, "b", "", 1}, {0, 0, "d", "", 0},
      {0, 5, "a", "", 0}, {0, 2, "c", "", 0}, {2, 3, "f", "", 0},
  };
  SortAnnotations(annotations);
  std::string order;
  for (const Annotation& a : annotations) order.append(a.open);
  EXPECT_EQ(order, "abcdef");
}

TEST(ApplyAnnotations, Cases) {
  struct Case {
    std::string_view text;
    std::vector<Annotation> sorted;
    std::string_view markup;
    bool ok;
  };
  const Case cases[] = {
      {"", {}, "", true},
      {"", {{0, 0, "<e>", "</e>", 0}, {0, 1, "<a>", "</a>", 0}}, "", true},
      {"a<b", {}, "[a&lt;b]", true},
      // Nested annotations close innermost first; an empty one opens and
      // closes at once; markup is never escaped.
      {"abcd",
       {{0, 4, "<o>", "</o>", 0},
        {1, 3, "<i>", "</i>", 0},
        {1, 3, "<x>", "</x>", 1},
        {2, 2, "<e>", "</e>", 0}},
       "<o>[a]<i><x>[b]<e></e>[c]</x></i>[d]</o>",
       true},
      // Annotations that end together close most recent first.
      {"ab", {{0, 2, "<a>", "</a>", 0}, {1, 2, "<b>", "</b>", 0}}, "<a>[a]<b>[b]</b></a>", true},
      // Crossing annotations: the later one is closed around the end of the
      // earlier one and opened again.
      {"abcd",
       {{0, 3, "<a>", "</a>", 0}, {1, 4, "<b>", "</b>", 0}},
       "<a>[a]<b>[bc]</b></a><b>[d]</b>",
       true},
      // One that starts at the end of the text is never written.
      {"ab",
       {{0, 2, "<a>", "</a>", 0}, {2, 2, "<e>", "</e>", 0}, {5, 6, "<f>", "</f>", 0}},
       "<a>[ab]</a>",
       true},
      // Still open after the last byte: closed all the same, and a failure.
      {"ab", {{0, 3, "<a>", "</a>", 0}, {1, 9, "<b>", "</b>", 0}}, "<a>[a]<b>[b]</b></a>", false},
      // An end before the start is never reached.
      {"abc", {{2, 1, "<a>", "</a>", 0}}, "[ab]<a>[c]</a>", false},
  };
  for (const Case& c : cases) {
    std::string out = "kept:";
    EXPECT_EQ(ApplyAnnotations(c.text, c.sorted, &bracketEscape, out), c.ok) << c.markup;
    EXPECT_EQ(out, "kept:" + std::string(c.markup));
  }
}

}  // namespace
}  // namespace inkfold::highlight
