// The parser's search memos against plain searches, over random buffers
// and mostly forward-moving queries with shrinking and growing ends.
#include "markdown/parser.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace inkfold::markdown::detail {
namespace {

std::string randomText(std::mt19937& rng, std::string_view alphabet, std::size_t size) {
  std::string s;
  for (std::size_t i = 0; i < size; ++i) s += alphabet[rng() % alphabet.size()];
  return s;
}

TEST(SearchMemos, AgreeWithPlainSearch) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    const std::string text = randomText(rng, "ab-->]\n`", 300);
    ForwardFinder finder("-->");
    ByteFinder bytes;
    std::size_t from = 0;
    for (int q = 0; q < 100; ++q) {
      // Mostly forward, sometimes back; ends anywhere after the start.
      from = (rng() % 4 == 0) ? rng() % text.size() : std::min(text.size(), from + rng() % 20);
      const std::size_t end = from + rng() % (text.size() - from + 1);
      const std::string_view window(text.data() + from, end - from);

      const std::size_t want = window.find("-->");
      const char* got = finder.Find(text.data() + from, text.data() + end);
      EXPECT_EQ(got, want == std::string_view::npos ? nullptr : text.data() + from + want);

      const std::size_t want_byte = window.find(']');
      const char* got_byte = bytes.Find(']', text.data() + from, text.data() + end);
      EXPECT_EQ(got_byte, want_byte == std::string_view::npos ? nullptr : text.data() + from + want_byte);
    }
  }
}

TEST(SearchMemos, FenceClosingAgreesWithLineScan) {
  std::mt19937 rng(11);
  const std::string_view lines[] = {"```\n", "````\n", "~~~\n", " ```  \n", "```x\n", "code\n", "\n"};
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
      index = (rng() % 5 == 0) ? rng() % starts.size() : std::min(starts.size() - 1, index + rng() % 4);
      const char* want = nullptr;
      for (std::size_t k = index; k < starts.size() && want == nullptr; ++k) {
        std::string_view line = std::string_view(text).substr(starts[k]);
        line = line.substr(0, line.find('\n') + 1);
        if (line == "```\n" || line == " ```  \n") want = text.data() + starts[k];
      }
      EXPECT_EQ(memo.FindClosing(fence, text.data() + starts[index], text.data() + text.size()), want);
    }
  }
}

}  // namespace
}  // namespace inkfold::markdown::detail
