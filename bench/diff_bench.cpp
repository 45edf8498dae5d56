// Benchmarks of the text diff and the diff highlighter: realistic blocks at
// growing sizes, the two-revision sample pair, and the worst cases, which the
// one-second budget of a comparison bounds.

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <utility>

#include "lib/diff/diff.h"
#include "markdown/highlight/highlight.h"

namespace inkfold {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// A unified diff of about `lines` lines: a hunk header every 40 lines, and
// among the context lines a changed line every 10 lines.
std::string diffBlock(int lines) {
  std::string out =
      "diff --git a/main.go b/main.go\nindex 83db48f..bf269f4 100644\n"
      "--- a/main.go\n+++ b/main.go\n";
  for (int i = 0; i < lines; ++i) {
    if (i % 40 == 0)
      out += "@@ -" + std::to_string(i) + ",40 +" + std::to_string(i) + ",40 @@ func main() {\n";
    if (i % 10 == 5) {
      out += "-\tresult := compute(input, " + std::to_string(i) + ") // old behaviour\n";
      out += "+\tresult := compute(input, " + std::to_string(i + 1) + ", opts) // new behaviour\n";
      ++i;
    } else {
      out += " \tvalue" + std::to_string(i) + " := strings.TrimSpace(lines[" + std::to_string(i) +
             "])\n";
    }
  }
  return out;
}

std::string randomLine(std::size_t size, unsigned seed, char first = 'a', int letters = 26) {
  std::mt19937 random(seed);
  std::string out(size, ' ');
  for (char& c : out) c = static_cast<char>(first + random() % letters);
  return out;
}

void BM_HighlightDiffBlock(benchmark::State& state) {
  const std::string code = diffBlock(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(highlight::HighlightDiff(code));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * code.size()));
}
BENCHMARK(BM_HighlightDiffBlock)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Short changed lines, as in the diff blocks of most pages: hunks of a few
// lines of words where one to three lines each have one word replaced, the
// removed and added lines taking turns, so that the highlighter compares one
// removed line with the lines that follow it.
std::string shortChangedLines(int hunks) {
  constexpr const char* kWords[] = {"package", "runtime", "clear",    "criteria", "server",
                                    "reads",   "test",    "which",    "failure",  "client",
                                    "alert",   "stream",  "rollback", "writes",   "large",
                                    "cache",   "channel", "renderer", "diff",     "the"};
  std::mt19937 random(5);
  auto line = [&] {
    std::string out = "\t";
    for (int w = 0, words = 3 + static_cast<int>(random() % 6); w < words; ++w) {
      if (w != 0) out += ' ';
      out += kWords[random() % std::size(kWords)];
    }
    return out;
  };
  std::string out = "diff --git a/page/render.go b/page/render.go\n";
  for (int h = 0; h < hunks; ++h) {
    out += "@@ -" + std::to_string(100 + h * 40) + ",7 +" + std::to_string(100 + h * 40) +
           ",8 @@ func Options()\n " + line() + "\n";
    for (int changed = 1 + static_cast<int>(random() % 3); changed > 0; --changed) {
      const std::string old_line = line();
      std::string new_line = old_line;
      const std::size_t space = new_line.find(' ', random() % new_line.size());
      new_line.insert(space == std::string::npos ? new_line.size() : space,
                      std::string(" ") + kWords[random() % std::size(kWords)]);
      out += "-" + old_line + "\n+" + new_line + "\n";
    }
    out += "}\n";
  }
  return out;
}

void BM_HighlightDiffShortChangedLines(benchmark::State& state) {
  const std::string code = shortChangedLines(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(highlight::HighlightDiff(code));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * code.size()));
}
BENCHMARK(BM_HighlightDiffShortChangedLines)->Arg(2)->Arg(50)->Unit(benchmark::kMicrosecond);

// Every diff block of the real documents in the corpus, in one text.
void BM_HighlightDiffCorpus(benchmark::State& state) {
  const std::string dir = INKFOLD_TEST_DATA_DIR "/corpus/";
  std::string code;
  std::istringstream files(readFile(dir + "FILES.txt"));
  int read = 0;
  for (std::string name; std::getline(files, name);) {
    const std::string doc = readFile(dir + name);
    read += !doc.empty();
    for (std::size_t at = doc.find("```diff\n"); at != std::string::npos;
         at = doc.find("```diff\n", at)) {
      at += 8;
      const std::size_t end = doc.find("\n```", at);
      if (end == std::string::npos) break;
      code.append(doc, at, end + 1 - at);
    }
  }
  if (read != 66) state.SkipWithError("the corpus must hold the 66 documents of FILES.txt");
  for (auto _ : state) benchmark::DoNotOptimize(highlight::HighlightDiff(code));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * code.size()));
  state.counters["bytes"] = static_cast<double>(code.size());
}
BENCHMARK(BM_HighlightDiffCorpus)->Unit(benchmark::kMicrosecond);

void BM_DiffSpeedtest(benchmark::State& state) {
  const std::string dir = INKFOLD_TEST_DATA_DIR "/diff-match-patch/";
  const std::string a = readFile(dir + "speedtest1.txt"), b = readFile(dir + "speedtest2.txt");
  if (a.empty() || b.empty()) state.SkipWithError("speedtest1.txt and speedtest2.txt not found");
  diff::Differ differ;
  for (auto _ : state) benchmark::DoNotOptimize(differ.Compare(a, b).size());
  state.counters["segments"] = static_cast<double>(differ.Compare(a, b).size());
}
BENCHMARK(BM_DiffSpeedtest)->Unit(benchmark::kMillisecond);

// Two unrelated lines: quadratic search, cut off by the budget at the top.
void BM_DiffUnrelatedLines(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::string a = randomLine(size, 1), b = randomLine(size, 2);
  diff::Differ differ;
  for (auto _ : state) benchmark::DoNotOptimize(differ.Compare(a, b).size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 2 * size));
}
BENCHMARK(BM_DiffUnrelatedLines)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 18)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

// A line of 64 random letters against unrelated lines of growing length: the
// search by bit-parallel tables up to 1,024 units, the step search beyond.
void BM_DiffShortAgainstLong(benchmark::State& state) {
  const std::string a = randomLine(64, 1),
                    b = randomLine(static_cast<std::size_t>(state.range(0)), 2);
  diff::Differ differ;
  for (auto _ : state) benchmark::DoNotOptimize(differ.Compare(a, b).size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (a.size() + b.size())));
}
BENCHMARK(BM_DiffShortAgainstLong)
    ->RangeMultiplier(4)
    ->Range(64, 4096)
    ->Unit(benchmark::kMicrosecond);

// Long runs of one byte against another: no unit in common at all.
void BM_DiffDisjointRuns(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::string a(size, 'a'), b(size, 'b');
  diff::Differ differ;
  for (auto _ : state) benchmark::DoNotOptimize(differ.Compare(a, b).size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 2 * size));
}
BENCHMARK(BM_DiffDisjointRuns)
    ->RangeMultiplier(8)
    ->Range(1 << 10, 1 << 19)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

// A removed and an added line of 20,000 characters, in the shapes a long
// changed line takes: no character in common (lower-case letters against
// digits and upper-case letters), unrelated text over one alphabet, a common
// run of half the line in the middle between unrelated ends, and one
// character changed in the middle.
enum LongLines { kNoCommonCharacter, kUnrelated, kCommonMiddle, kOneChange };

std::pair<std::string, std::string> longLines(LongLines shape) {
  constexpr std::size_t kSize = 20000;
  switch (shape) {
    case kNoCommonCharacter:
      return {randomLine(kSize, 1), randomLine(kSize, 2, '0', 43)};
    case kUnrelated:
      return {randomLine(kSize, 1), randomLine(kSize, 2)};
    case kCommonMiddle: {
      const std::string middle = randomLine(kSize / 2, 3);
      return {randomLine(kSize / 4, 1) + middle + randomLine(kSize / 4, 2),
              randomLine(kSize / 4, 4) + middle + randomLine(kSize / 4, 5)};
    }
    case kOneChange: {
      std::string a = randomLine(kSize, 1), b = a;
      b[kSize / 2] = b[kSize / 2] == 'x' ? 'y' : 'x';
      return {a, b};
    }
  }
  return {};
}

void BM_DiffLongLines(benchmark::State& state) {
  const auto [a, b] = longLines(static_cast<LongLines>(state.range(0)));
  diff::Differ differ;
  for (auto _ : state) benchmark::DoNotOptimize(differ.Compare(a, b).size());
  state.counters["segments"] = static_cast<double>(differ.Compare(a, b).size());
}
BENCHMARK(BM_DiffLongLines)
    ->ArgName("shape")
    ->DenseRange(kNoCommonCharacter, kOneChange)
    ->Unit(benchmark::kMillisecond);

// The same lines as a diff block of the highlighter.
void BM_HighlightDiffLongLines(benchmark::State& state) {
  const auto [a, b] = longLines(static_cast<LongLines>(state.range(0)));
  const std::string code = "-" + a + "\n+" + b + "\n";
  for (auto _ : state) benchmark::DoNotOptimize(highlight::HighlightDiff(code));
}
BENCHMARK(BM_HighlightDiffLongLines)
    ->ArgName("shape")
    ->DenseRange(kNoCommonCharacter, kOneChange)
    ->Unit(benchmark::kMillisecond);

// The two short poems of the public vectors, each doubled ten times.
void BM_DiffDoubledPoems(benchmark::State& state) {
  std::string a =
      "`Twas brillig, and the slithy toves\nDid gyre and gimble in the wabe:\n"
      "All mimsy were the borogoves,\nAnd the mome raths outgrabe.\n";
  std::string b =
      "I am the very model of a modern major general,\n"
      "I've information vegetable, animal, and mineral,\n"
      "I know the kings of England, and I quote the fights historical,\n"
      "From Marathon to Waterloo, in order categorical.\n";
  for (int i = 0; i < 10; ++i) a += a, b += b;
  diff::Differ differ;
  for (auto _ : state) benchmark::DoNotOptimize(differ.Compare(a, b).size());
}
BENCHMARK(BM_DiffDoubledPoems)->Iterations(2)->Unit(benchmark::kMillisecond);

// A diff block whose one group is two long unrelated lines.
void BM_HighlightDiffUnrelatedLines(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::string code = "-" + randomLine(size, 1) + "\n+" + randomLine(size, 2) + "\n";
  for (auto _ : state) benchmark::DoNotOptimize(highlight::HighlightDiff(code));
}
BENCHMARK(BM_HighlightDiffUnrelatedLines)
    ->Arg(1 << 12)
    ->Arg(1 << 18)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace inkfold

BENCHMARK_MAIN();
