// Runs the text-in/text-out examples of tests/markdown/cases/*.txt through
// the base renderer (no hook replaced, no sanitizing). A file holds examples of the form
//
//   §§§ what the example shows
//   Markdown lines
//   .
//   expected HTML lines
//
// In both parts "→" stands for a tab, "␣" for a space and "␍" for a CR.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "markdown/markdown_internal.h"

namespace inkfold::markdown {
namespace {

struct Example {
  std::string file;
  int line = 0;
  std::string title;
  std::string markdown;
  std::string html;
};

// Names the example in test listings instead of dumping its bytes.
void PrintTo(const Example& e, std::ostream* os) {
  *os << e.file << ":" << e.line << " " << e.title;
}

std::string unmark(std::string s) {
  const std::pair<std::string_view, char> marks[] = {{"→", '\t'}, {"␣", ' '}, {"␍", '\r'}};
  for (const auto& [mark, c] : marks) {
    for (std::size_t at; (at = s.find(mark)) != std::string::npos;)
      s.replace(at, mark.size(), 1, c);
  }
  return s;
}

std::vector<Example> loadExamples() {
  std::vector<Example> all;
  const std::filesystem::path dir =
      std::filesystem::path(INKFOLD_SOURCE_DIR) / "tests/markdown/cases";
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() == ".txt") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    int number = 0;
    Example* current = nullptr;
    bool in_html = false;
    while (std::getline(in, line)) {
      ++number;
      if (line.starts_with("§§§")) {
        all.push_back(Example{path.filename().string(), number,
                              line.substr(std::string_view("§§§").size()), "", ""});
        current = &all.back();
        in_html = false;
        continue;
      }
      if (current == nullptr) continue;  // notes before the first example
      if (!in_html && line == ".") {
        in_html = true;
        continue;
      }
      (in_html ? current->html : current->markdown) += unmark(line) + "\n";
    }
  }
  return all;
}

std::string testName(const testing::TestParamInfo<Example>& info) {
  std::string name =
      info.param.file.substr(0, info.param.file.find('.')) + "_" + std::to_string(info.param.line);
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
      '_');
  return name;
}

class MarkdownCase : public testing::TestWithParam<Example> {};

TEST_P(MarkdownCase, RendersAsExpected) {
  const Example& e = GetParam();
  const std::string got = RenderBase(e.markdown);
  if (got != e.html) {
    ADD_FAILURE_AT(("tests/markdown/cases/" + e.file).c_str(), e.line)
        << e.title << "\n--- markdown\n"
        << e.markdown << "--- expected\n"
        << e.html << "--- got\n"
        << got;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, MarkdownCase, testing::ValuesIn(loadExamples()), testName);

TEST(MarkdownCases, FilesAreFound) { EXPECT_GT(loadExamples().size(), 50u); }

}  // namespace
}  // namespace inkfold::markdown
