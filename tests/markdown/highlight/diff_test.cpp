#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "lib/diff/diff_test_util.h"
#include "markdown/highlight/highlight.h"

namespace inkfold::highlight {
namespace {

// Short names for the markup, so each case reads as its text.
std::string Expand(std::string_view compact) {
  struct Name {
    std::string_view from, to;
  };
  static constexpr Name kNames[] = {
      {"<gu>", "<span class=\"gu input-block\">"},
      {"<gh>", "<span class=\"gh input-block\">"},
      {"<gd>", "<span class=\"gd input-block\">"},
      {"<gi>", "<span class=\"gi input-block\">"},
      {"<x>", "<span class=\"x\">"},
      {"</>", "</span>"},
  };
  std::string out;
  for (std::size_t i = 0; i < compact.size();) {
    bool named = false;
    for (const Name& n : kNames) {
      if (compact.substr(i, n.from.size()) == n.from) {
        out.append(n.to);
        i += n.from.size();
        named = true;
        break;
      }
    }
    if (!named) out += compact[i++];
  }
  return out;
}

TEST(HighlightDiff, HunkWithOneChangedLine) {
  const Result r = HighlightDiff("@@ -1,2 +1,2 @@\n ctx\n-foo bar\n+foo baz\n");
  EXPECT_TRUE(r.highlighted);
  EXPECT_EQ(r.markup,
            "<span class=\"gu input-block\">@@ -1,2 +1,2 @@\n</span> ctx\n"
            "<span class=\"gd input-block\">-foo ba<span class=\"x\">r</span>\n</span>"
            "<span class=\"gi input-block\">+foo ba<span class=\"x\">z</span>\n</span>");
}

TEST(HighlightDiff, Cases) {
  struct Case {
    std::string_view code, markup;
  };
  const Case cases[] = {
      {"", ""},
      // File headers form a group closed by the hunk header: block spans, no
      // comparison. Other header lines get "gh".
      {"diff --git a/f b/f\nindex 1..2\n--- a/f\n+++ b/f\n@@ -1 +1 @@\n-old\n+new\n",
       "<gh>diff --git a/f b/f\n</><gh>index 1..2\n</><gd>--- a/f\n</><gi>+++ b/f\n</>"
       "<gu>@@ -1 +1 @@\n</><gd>-<x>old</>\n</><gi>+<x>new</>\n</>"},
      // Only additions: an empty removal span inside the changed text.
      {"+a\n", "<gi><x><gd></>+a\n</></>"},
      // Only removals, closed by a context line and by the end of the text.
      {"-a\n ctx\n", "<gd><x>-a\n</></><gi></> ctx\n"},
      {"-a\n", "<gd><x>-a\n</></>"},
      // Interleaved: the removal run ends at the first addition.
      {"-a\n+b\n-c\n+d\n", "<gd>-<x>a</>\n</><gi>+<x>b\n-c\n+d</>\n</>"},
      // Closed by a hunk header (no comparison) and by a backslash line.
      {"-a\n+b\n@@ x\n", "<gd>-a\n</><gi>+b\n</><gu>@@ x\n</>"},
      {"-a\n+b\n\\ No newline at end of file\n",
       "<gd>-<x>a</>\n</><gi>+<x>b</>\n</>\\ No newline at end of file\n"},
      // Two groups around a context line are compared on their own.
      {"-a\n+b\n c\n-d\n+e\n",
       "<gd>-<x>a</>\n</><gi>+<x>b</>\n</> c\n<gd>-<x>d</>\n</><gi>+<x>e</>\n</>"},
      // No final newline: the open group and the last line get nothing.
      {"-a\n+b", "-a\n+b"},
      {" c\n@@ x", " c\n@@ x"},
      // A blank line closes a group and is a header line.
      {"-a\n\n+b\n", "<gd><x>-a\n</></><gh><gi></>\n</><gi><x><gd></>+b\n</></>"},
      {"\tx\n\r\n", "<gh>\tx\n</><gh>\r\n</>"},
      // The text escape applies inside spans too; NUL becomes U+FFFD.
      {std::string_view("-<a>&\"'\0\n+<b>\n", 14),
       "<gd>-&lt;<x>a</>&gt;<x>&amp;&#34;&#39;\xEF\xBF\xBD</>\n</><gi>+&lt;<x>b</>&gt;\n</>"},
      // Additions before the first removal are a group of their own, closed by
      // the removal line, so every span starts before it ends.
      {"+a\n-b\n ctx\n", "<gi><x><gd></>+a\n</></><gd><x>-b\n</></><gi></> ctx\n"},
      {"+a\n-b\n+c\n", "<gi><x><gd></>+a\n</></><gd>-<x>b</>\n</><gi>+<x>c</>\n</>"},
      {"+a\n+b\n-c\n-d\n+e\n@@\n",
       "<gi><x><gd></>+a\n+b\n</></><gd>-c\n-d\n</><gi>+e\n</><gu>@@\n</>"},
  };
  for (const Case& c : cases) {
    const Result r = HighlightDiff(c.code);
    EXPECT_TRUE(r.highlighted) << c.code;
    EXPECT_EQ(r.markup, Expand(c.markup)) << c.code;
  }
}

TEST(HighlightDiff, ChangedTextWithinLongGroups) {
  // Groups long enough for the comparison to take lines first still mark just
  // the characters that changed, at the right offsets.
  auto name = [](int i) {
    return i == 7 ? std::string("seven") : i == 20 ? std::string("twenty") : std::to_string(i);
  };
  std::string code, removed, added;
  for (int i = 0; i < 30; ++i) {
    code += "-line " + std::to_string(i) + "\n";
    removed += i == 7 || i == 20 ? "-line <x>" + std::to_string(i) + "</>\n"
                                 : "-line " + std::to_string(i) + "\n";
  }
  for (int i = 0; i < 30; ++i) {
    code += "+line " + name(i) + "\n";
    added += i == 7 || i == 20 ? "+line <x>" + name(i) + "</>\n" : "+line " + name(i) + "\n";
  }
  const Result r = HighlightDiff(code);
  ASSERT_TRUE(r.highlighted);
  EXPECT_EQ(r.markup, Expand("<gd>" + removed + "</><gi>" + added + "</>"));
}

TEST(HighlightDiff, RoutedFromHighlightCode) {
  EXPECT_EQ(HighlightCode("+a\n", "diff").markup, HighlightDiff("+a\n").markup);
  EXPECT_TRUE(HighlightCode("+a\n", "diff").highlighted);
}

TEST(HighlightDiff, DocumentBudgetSharedByItsComparisons) {
  constexpr std::string_view kCode = "@@ -1 +1 @@\n-abcd\n+axcy\n";
  // With time left, the comparison marks each changed character.
  DiffBudget ample(std::chrono::seconds(1));
  const Result fine = HighlightDiff(kCode, &ample);
  ASSERT_TRUE(fine.highlighted);
  EXPECT_EQ(fine.markup,
            "<span class=\"gu input-block\">@@ -1 +1 @@\n</span><span class=\"gd input-block\">-a"
            "<span class=\"x\">b</span>c<span class=\"x\">d</span>\n</span><span class=\"gi "
            "input-block\">+a<span class=\"x\">x</span>c<span class=\"x\">y</span>\n</span>");
  EXPECT_LT(ample.left(), std::chrono::seconds(1));
  // A document that has used its budget gets the whole changed runs marked,
  // still highlighted.
  DiffBudget spent(std::chrono::nanoseconds::zero());
  const Result coarse = HighlightDiff(kCode, &spent);
  ASSERT_TRUE(coarse.highlighted);
  EXPECT_EQ(coarse.markup,
            "<span class=\"gu input-block\">@@ -1 +1 @@\n</span><span class=\"gd input-block\">-a"
            "<span class=\"x\">bcd</span>\n</span><span class=\"gi input-block\">+a<span "
            "class=\"x\">xcy</span>\n</span>");
  EXPECT_EQ(HighlightCode(kCode, "diff", &spent).markup, coarse.markup);
}

// The diff blocks of one document share one budget, timed by the budget's
// clock. Each reading of this clock is 300 ms after the one before, so each
// comparison costs a large part of the one second: the first block is
// compared in full, and once the budget is used up every later block falls
// back to whole changed runs.
TEST(HighlightDiff, SeveralBlocksShareTheDocumentBudget) {
  constexpr std::string_view kBlock = "@@ -1 +1 @@\n-abcd\n+axcy\n ctx\n";
  const std::string fine =
      Expand("<gu>@@ -1 +1 @@\n</><gd>-a<x>b</>c<x>d</>\n</><gi>+a<x>x</>c<x>y</>\n</> ctx\n");
  const std::string coarse =
      Expand("<gu>@@ -1 +1 @@\n</><gd>-a<x>bcd</>\n</><gi>+a<x>xcy</>\n</> ctx\n");

  diff::testing::SteppingClock slow(std::chrono::milliseconds(300));
  DiffBudget budget(std::chrono::seconds(1), &slow);
  std::vector<std::string> markup;
  for (int i = 0; i < 5; ++i) {
    const Result r = HighlightCode(kBlock, "diff", &budget);
    ASSERT_TRUE(r.highlighted);
    ASSERT_TRUE(r.markup == fine || r.markup == coarse) << r.markup;
    markup.push_back(r.markup);
  }
  EXPECT_EQ(markup.front(), fine);
  EXPECT_EQ(markup.back(), coarse);
  // Once a block falls back, every later one does too: the budget only shrinks.
  const auto first_coarse = std::find(markup.begin(), markup.end(), coarse);
  EXPECT_TRUE(
      std::all_of(first_coarse, markup.end(), [&](const std::string& m) { return m == coarse; }));
  EXPECT_EQ(budget.left(), std::chrono::nanoseconds::zero());

  // A clock that stands still spends nothing, however many blocks there are.
  diff::testing::FrozenClock frozen;
  DiffBudget unspent(std::chrono::seconds(1), &frozen);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(HighlightCode(kBlock, "diff", &unspent).markup, fine);
  EXPECT_EQ(unspent.left(), std::chrono::seconds(1));
}

}  // namespace
}  // namespace inkfold::highlight
