// The parser's search memos against plain searches, over random buffers
// and mostly forward-moving queries with shrinking and growing ends.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "markdown/markdown_internal.h"
#include "markdown/parser.h"

namespace inkfold::markdown::detail {
namespace {

// Checks ForwardFinder, ByteFinder, FenceMemo and the inline link scan by working out each answer
// twice, once with the parser's code and once with a naive search written here. In the first two
// tests one finder or memo serves a whole round of queries on one text, so results kept from
// earlier queries are exercised too, and each new text gets new objects. The link test goes
// through RenderBase instead and reads the URL back from the HTML.
std::string randomText(std::mt19937& rng, std::string_view alphabet, std::size_t size) {
  std::string s;
  for (std::size_t i = 0; i < size; ++i) s += alphabet[rng() % alphabet.size()];
  return s;
}

TEST(SearchMemos, AgreeWithPlainSearch) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    // The dash stands twice among the eight characters, so a given position starts "-->" with
    // chance 1/4 * 1/4 * 1/8 = 1/128, about two matches in 300 bytes.
    const std::string text = randomText(rng, "ab-->]\n`", 300);
    ForwardFinder finder("-->");
    ByteFinder bytes;
    std::size_t from = 0;
    for (int q = 0; q < 100; ++q) {
      // Mostly forward, sometimes back; ends anywhere after the start.
      from = (rng() % 4 == 0) ? rng() % text.size() : std::min(text.size(), from + rng() % 20);
      // The + 1 lets the window reach the end of the text and keeps the divisor from being zero
      // when from equals text.size(); the window is then empty.
      const std::size_t end = from + rng() % (text.size() - from + 1);
      const std::string_view window(text.data() + from, end - from);

      // A match counts only if it lies wholly inside the window: an end that cuts "-->" after its
      // dashes must give nullptr.
      const std::size_t want = window.find("-->");
      const char* got = finder.Find(text.data() + from, text.data() + end);
      EXPECT_EQ(got, want == std::string_view::npos ? nullptr : text.data() + from + want);

      const std::size_t want_byte = window.find(']');
      const char* got_byte = bytes.Find(']', text.data() + from, text.data() + end);
      EXPECT_EQ(got_byte,
                want_byte == std::string_view::npos ? nullptr : text.data() + from + want_byte);
    }
  }
}

TEST(SearchMemos, FenceClosingAgreesWithLineScan) {
  std::mt19937 rng(11);
  const std::string_view lines[] = {"```\n",    "````\n",    "~~~\n",  " ```  \n", "```x\n",
                                    "code\n",   "\n",        "a```\n", "   ```\n", "    ```\n",
                                    "`` ```\n", "x ``` y\n", "``\n"};
  for (int round = 0; round < 200; ++round) {
    std::string text;
    std::vector<std::size_t> starts;
    for (int i = 0; i < 40; ++i) {
      starts.push_back(text.size());
      text += lines[rng() % std::size(lines)];
    }
    FenceMemo memo;
    const Fence fence{'`', 3};
    std::size_t index = 0;
    for (int q = 0; q < 30; ++q) {
      index =
          (rng() % 5 == 0) ? rng() % starts.size() : std::min(starts.size() - 1, index + rng() % 4);
      const char* want = nullptr;
      for (std::size_t k = index; k < starts.size() && want == nullptr; ++k) {
        std::string_view line = std::string_view(text).substr(starts[k]);
        line = line.substr(0, line.find('\n') + 1);
        // Of the lines above only these three close the fence; four backticks, four spaces of
        // indent or trailing text do not.
        if (line == "```\n" || line == " ```  \n" || line == "   ```\n")
          want = text.data() + starts[k];
      }
      EXPECT_EQ(memo.FindClosing(fence, text.data() + starts[index], text.data() + text.size()),
                want);
    }
  }
}

}  // namespace
}  // namespace inkfold::markdown::detail

namespace inkfold::markdown {
namespace {

// The end of an inline link's URL by a plain scan: a backslash hides the
// next byte; "(" and ")" nest; an unbalanced ")" ends it.
std::string plainLinkTarget(std::string_view rest, bool* found) {
  std::size_t j = 0;
  int depth = 0;
  for (; j < rest.size(); ++j) {
    if (rest[j] == '\\') {
      ++j;
    } else if (rest[j] == '(') {
      ++depth;
    } else if (rest[j] == ')') {
      // The depth is tested before it drops: in "a(b)c)d" the first ")" sees 1, the second sees 0
      // and stops the scan, leaving "a(b)c".
      if (depth-- == 0) break;
    }
  }
  *found = j < rest.size();
  std::string url;
  for (std::size_t i = 0; i < j && i < rest.size(); ++i) {
    if (rest[i] == '\\') {
      if (i + 1 < j) url += rest[i + 1];
      ++i;
    } else {
      url += rest[i];
    }
  }
  return url;
}

TEST(SearchMemos, LinkTargetsAgreeWithPlainScan) {
  std::mt19937 rng(5);
  for (int round = 0; round < 3000; ++round) {
    std::string prefix, rest;
    for (int i = 0, n = static_cast<int>(rng() % 12); i < n; ++i) prefix += "()ab"[rng() % 4];
    for (int i = 0, n = static_cast<int>(rng() % 16); i < n; ++i) rest += "()ab\\"[rng() % 5];
    // Neither random part can hold a square bracket, so this is the only link that can form.
    const std::string doc = prefix + " [t](" + rest + "\n";
    bool found;
    const std::string url = plainLinkTarget(rest, &found);
    const std::string html = RenderBase(doc);
    const std::size_t at = html.find("<a href=\"");
    if (!found || url.empty()) {
      EXPECT_EQ(at, std::string::npos) << doc << html;
      continue;
    }
    ASSERT_NE(at, std::string::npos) << doc << html;
    // Nine is the length of the text searched for above, so the substring starts at the URL's
    // first byte.
    EXPECT_EQ(html.substr(at + 9, html.find("\">t</a>") - at - 9), url) << doc << html;
  }
}

}  // namespace
}  // namespace inkfold::markdown
