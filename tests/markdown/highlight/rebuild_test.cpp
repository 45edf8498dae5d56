// Both highlighters keep every byte of the code text: with the tags removed
// and the text escape undone, their markup gives the text back.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "markdown/highlight/highlight.h"
#include "markdown/highlight/markup_reader.h"
#include "markdown/highlight/token_kind.h"

namespace inkfold::highlight {
namespace {

using testing::PlainText;

// The lines between ``` fence lines of a Markdown document, one string per block.
std::vector<std::string> fencedBlocks(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> blocks;
  std::string line, block;
  bool inside = false;
  while (std::getline(in, line)) {
    const std::size_t first = line.find_first_not_of(" \t");
    if (first != std::string::npos && line.compare(first, 3, "```") == 0) {
      if (inside) blocks.push_back(block);
      block.clear();
      inside = !inside;
      continue;
    }
    if (inside) block += line + "\n";
  }
  return blocks;
}

std::string replaceNul(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == '\0')
      out += "\xEF\xBF\xBD";
    else
      out += c;
  }
  return out;
}

TEST(HighlightRebuild, CorpusCodeBlocks) {
  std::size_t files = 0, blocks = 0;
  for (const auto& entry : std::filesystem::directory_iterator(INKFOLD_TEST_DATA_DIR "/corpus")) {
    if (entry.path().extension() != ".md" || entry.path().filename() == "SOURCES.md") continue;
    ++files;
    for (const std::string& code : fencedBlocks(entry.path())) {
      ++blocks;
      EXPECT_EQ(PlainText(HighlightGeneric(code).markup, kGenericClasses), code) << entry.path();
      EXPECT_EQ(PlainText(HighlightGo(code).markup, kGoClasses), code) << entry.path();
    }
  }
  EXPECT_EQ(files, 66u);
  EXPECT_EQ(blocks, 608u);
}

// Random texts built from pieces that start, end or break tokens.
TEST(HighlightRebuild, RandomPieces) {
  const std::vector<std::string> valid = {
      "a",        "Z",           "_", "0", "x",  "1",  "e", "p",        ".",        "'",
      "\"",       "`",           "/", "*", "\\", "\n", " ", "\t",       "\r",       "+",
      "-",        "=",           "<", ">", "&",  ":",  "^", "\xC3\xA9", "\xC2\xA0", "\xE6\x97\xA5",
      "\xD9\xA3", "\xEF\xBB\xBF"};
  std::mt19937 rng(12345);
  for (int round = 0; round < 3000; ++round) {
    std::string code;
    const int length = static_cast<int>(rng() % 40);
    for (int i = 0; i < length; ++i) code += valid[rng() % valid.size()];
    ASSERT_EQ(PlainText(HighlightGo(code).markup, kGoClasses), code);
    // The generic highlighter also copies malformed bytes; only NUL changes.
    std::string odd = code;
    odd.insert(rng() % (odd.size() + 1), (rng() & 1) ? std::string(1, '\0') : std::string("\xFF"));
    ASSERT_EQ(PlainText(HighlightGeneric(odd).markup, kGenericClasses), replaceNul(odd));
  }
}

}  // namespace
}  // namespace inkfold::highlight
