// Throughput of the Go and the generic highlighter: over the code blocks of
// a real document heavy in code, and over hostile shapes at growing sizes.
// A per-byte cost that stays flat as the size grows shows linear work.

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "markdown/highlight/highlight.h"

namespace {

using inkfold::highlight::HighlightGeneric;
using inkfold::highlight::HighlightGo;
using inkfold::highlight::Result;

// A Kubernetes enhancement proposal with 35 fenced blocks (31 of them Go),
// about 16 KB of code in all.
constexpr const char* kCodeHeavyDocument = INKFOLD_TEST_DATA_DIR
    "/corpus/k8s-kep-sig-api-machinery-5073-declarative-validation-with-validation-gen.md";

// Collects the text between fence lines by flipping `inside` at each one. Whatever follows the
// backticks is ignored, so blocks of every language are kept. A block still open at the end of the
// file is dropped, and an unreadable file gives no blocks.
std::vector<std::string> fencedBlocks(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> blocks;
  std::string line, block;
  bool inside = false;
  while (std::getline(in, line)) {
    const std::size_t first = line.find_first_not_of(" \t");
    // The npos test must come first: for a blank line compare would get a start beyond the string
    // and throw.
    if (first != std::string::npos && line.compare(first, 3, "```") == 0) {
      if (inside) blocks.push_back(block);
      block.clear();
      inside = !inside;
      continue;
    }
    // getline removes the newline, so it is put back.
    if (inside) block += line + "\n";
  }
  return blocks;
}

// Read on the first call and then shared, so both corpus benchmarks work on the same blocks
// without reading the file again.
const std::vector<std::string>& corpusBlocks() {
  static const auto* blocks = new std::vector<std::string>(fencedBlocks(kCodeHeavyDocument));
  return *blocks;
}

template <Result (*kHighlight)(std::string_view)>
void BM_CorpusBlocks(benchmark::State& state) {
  const auto& blocks = corpusBlocks();
  std::size_t bytes = 0;
  for (const auto& b : blocks) bytes += b.size();
  // SkipWithError does not return from the function; it makes the timing loop below run no rounds.
  if (bytes == 0) state.SkipWithError("no code blocks found");
  for (auto _ : state) {
    for (const auto& b : blocks) benchmark::DoNotOptimize(kHighlight(b));
  }
  // One iteration highlights every block, so it counts for the sum of their sizes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_CorpusBlocks<HighlightGo>)->Name("Go/corpus");
BENCHMARK(BM_CorpusBlocks<HighlightGeneric>)->Name("Generic/corpus");

// `prefix` once, then `unit` repeated until the text has `size` bytes.
std::string shape(std::string_view prefix, std::string_view unit, std::size_t size) {
  // Only whole units are added, so the text can fall short of `size`: the 9-byte number unit at
  // 1024 bytes fits 113 times and gives 1017. BM_Shape therefore counts the real length.
  std::string text(prefix);
  while (text.size() + unit.size() <= size) text += unit;
  return text;
}

void BM_Shape(benchmark::State& state, Result (*highlight)(std::string_view),
              std::string_view prefix, std::string_view unit) {
  const std::string text = shape(prefix, unit, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(highlight(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Registers one shape for both highlighters, from 1 KiB to 1 MiB. The last semicolon is left to
// the place of use.
#define HOSTILE(name, prefix, unit)                                            \
  BENCHMARK_CAPTURE(BM_Shape, go_##name, &HighlightGo, prefix, unit)           \
      ->Name("Go/" #name)                                                      \
      ->RangeMultiplier(8)                                                     \
      ->Range(1 << 10, 1 << 20);                                               \
  BENCHMARK_CAPTURE(BM_Shape, generic_##name, &HighlightGeneric, prefix, unit) \
      ->Name("Generic/" #name)                                                 \
      ->RangeMultiplier(8)                                                     \
      ->Range(1 << 10, 1 << 20)

HOSTILE(one_char_tokens, "", "(");
HOSTILE(operators, "", "<<=&^");
// No slash follows the stars, so the comment never closes.
HOSTILE(open_block_comment, "/*", "*");
HOSTILE(open_string, "\"", "\\x");
HOSTILE(open_raw_string, "`", "a\n");
HOSTILE(quotes, "", "'");
HOSTILE(line_comments, "", "//\n");
HOSTILE(numbers, "", "0x1p4.5e+");
// A two-byte UTF-8 letter, so the identifier has half as many characters as bytes.
HOSTILE(long_identifier, "", "\xC3\xA9");
HOSTILE(non_ascii_space, "", "\xC2\xA0");
// The byte 0xFF occurs nowhere in valid UTF-8.
HOSTILE(malformed_bytes, "", "\xFF");
HOSTILE(newlines, "", "\n");

}  // namespace

BENCHMARK_MAIN();
