// Conversion speed: the real documents of the corpus, generated documents
// from 10 KB to 10 MB, and the classic traps of Markdown parsers at sizes
// growing 1000-fold. A flat bytes-per-second figure across sizes shows
// linear time; a falling one shows super-linear growth.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "markdown/markdown.h"
#include "markdown/markdown_internal.h"
#include "markdown/output_policy.h"

namespace {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The corpus documents joined in the order of FILES.txt.
const std::string& corpus() {
  static const std::string* const all = [] {
    auto* s = new std::string;
    const std::filesystem::path dir = std::filesystem::path(INKFOLD_TEST_DATA_DIR) / "corpus";
    std::ifstream list(dir / "FILES.txt");
    int files = 0;
    for (std::string line; std::getline(list, line);) {
      if (!line.ends_with(".md")) continue;
      const std::string doc = readFile(dir / line);
      files += !doc.empty();
      *s += doc + "\n";
    }
    // Without the documents the generated texts would repeat nothing.
    if (files != 66) {
      std::fprintf(stderr, "%s: read %d of the 66 corpus documents\n", dir.c_str(), files);
      std::exit(1);
    }
    return s;
  }();
  return *all;
}

std::string repeat(std::string_view unit, std::size_t bytes) {
  std::string s;
  s.reserve(bytes + unit.size());
  while (s.size() < bytes) s += unit;
  return s;
}

void run(benchmark::State& state, const std::string& doc) {
  for (auto _ : state) benchmark::DoNotOptimize(inkfold::markdown::Markdown(doc));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(doc.size()));
}

void BM_Corpus(benchmark::State& state) { run(state, corpus()); }
BENCHMARK(BM_Corpus)->Unit(benchmark::kMillisecond);

// The same conversion of a document handed over with room to spare, as a
// local file is read: it is normalised in its own buffer. The copy made
// for each round is not timed.
void BM_CorpusOwned(benchmark::State& state) {
  const std::string& doc = corpus();
  for (auto _ : state) {
    state.PauseTiming();
    std::string owned;
    owned.reserve(doc.size() + doc.size() / 8 + 4096);
    owned.assign(doc);
    state.ResumeTiming();
    benchmark::DoNotOptimize(inkfold::markdown::Markdown(std::move(owned)));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(doc.size()));
}
BENCHMARK(BM_CorpusOwned)->Unit(benchmark::kMillisecond);

// The pipeline on the corpus stage by stage: the parser with the base
// markup alone, then with the page hooks (anchors, checkboxes, code blocks
// and their highlighting), then the sanitizer alone on that fragment. The
// whole conversion is BM_Corpus.
template <std::string (*Stage)(std::string_view)>
void corpusStage(benchmark::State& state) {
  const std::string& doc = corpus();
  for (auto _ : state) benchmark::DoNotOptimize(Stage(doc));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(doc.size()));
}
BENCHMARK(corpusStage<inkfold::markdown::RenderBase>)
    ->Name("BM_CorpusStage/1_parse_base_markup")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(corpusStage<inkfold::markdown::RenderUnsanitized>)
    ->Name("BM_CorpusStage/2_with_hooks")
    ->Unit(benchmark::kMillisecond);

// The sanitizer alone, on the fragment the hooks make of the corpus; the
// bytes counted are the document's, so the stage figures add up.
void BM_CorpusSanitizerStage(benchmark::State& state) {
  const std::string& doc = corpus();
  const std::string fragment = inkfold::markdown::RenderUnsanitized(doc);
  for (auto _ : state) benchmark::DoNotOptimize(inkfold::markdown::SanitizeOutput(fragment));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(doc.size()));
}
BENCHMARK(BM_CorpusSanitizerStage)
    ->Name("BM_CorpusStage/3_sanitizer_only")
    ->Unit(benchmark::kMillisecond);

// The synthetic benchmark documents (10 KiB to 10 MiB) that speed figures
// are quoted on, one benchmark each; INKFOLD_BENCH_DOCS names their folder
// (default: ../shared/bench beside the source tree). Missing files are
// skipped.
void BM_BenchDoc(benchmark::State& state, const std::string& doc) { run(state, doc); }

void registerBenchDocs() {
  const char* env = std::getenv("INKFOLD_BENCH_DOCS");
  const std::filesystem::path dir =
      env != nullptr ? std::filesystem::path(env)
                     : std::filesystem::path(INKFOLD_SOURCE_DIR) / ".." / "shared" / "bench";
  for (const char* name : {"synth-10k.md", "synth-100k.md", "synth-1m.md", "synth-10m.md"}) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(dir / name, error)) continue;
    benchmark::RegisterBenchmark((std::string("BM_BenchDoc/") + name).c_str(), BM_BenchDoc,
                                 readFile(dir / name))
        ->Unit(benchmark::kMillisecond);
  }
}

// Real text repeated to the size asked for, cut at a line end.
void BM_Generated(benchmark::State& state) {
  std::string doc = repeat(corpus(), static_cast<std::size_t>(state.range(0)));
  doc.resize(doc.rfind('\n', static_cast<std::size_t>(state.range(0))) + 1);
  run(state, doc);
}
BENCHMARK(BM_Generated)
    ->Arg(10 << 10)
    ->Arg(100 << 10)
    ->Arg(1 << 20)
    ->Arg(10 << 20)
    ->Unit(benchmark::kMillisecond);

struct Trap {
  const char* name;
  const char* unit;
  const char* tail;
};

// Each trap repeats `unit` to the size asked for and appends `tail`.
constexpr Trap kTraps[] = {
    {"nested_brackets", "[", "a](b)\n"},
    {"nested_quotes", ">", " text\n"},
    {"nested_list_markers", "- ", "x\n"},
    {"nested_ordered_markers", "1. ", "x\n"},
    {"stars", "*", "a\n"},
    {"star_words", "*a ", "\n"},
    {"intraword_stars", "a*", "\n"},
    {"underscores", "_", "a\n"},
    {"backticks", "`", "a\n"},
    {"backtick_words", "`a ``b ", "\n"},
    {"angles", "<", "a\n"},
    {"tag_openers", "<a ", "\n"},
    {"autolink_openers", "<ab:x", "\n"},
    {"comments", "<!-- ", "\n"},
    {"ampersands", "&", "a\n"},
    {"pipes", "|", "\n"},
    {"table_rows", "|a|b|\n", ""},
    {"link_openers", "[a](", "\n"},
    {"link_parens", "[a](b(", "\n"},
    {"reference_uses", "[x] ", "\n"},
    {"bare_urls", "http://a.com/(b) ", "\n"},
    {"unclosed_fences", "```a\n", ""},
    {"unclosed_div_blocks", "<div>\n\n", ""},
    {"list_items", "- a\n", ""},
    {"loose_list_items", "- a\n\n", ""},
};

void BM_Trap(benchmark::State& state) {
  const Trap& trap = kTraps[state.range(0)];
  state.SetLabel(trap.name);
  run(state, repeat(trap.unit, static_cast<std::size_t>(state.range(1))) + trap.tail);
}

void trapArgs(benchmark::internal::Benchmark* b) {
  for (int i = 0; i < static_cast<int>(std::size(kTraps)); ++i) {
    for (int size : {1000, 10000, 100000, 1000000}) b->Args({i, size});
  }
}
BENCHMARK(BM_Trap)->Apply(trapArgs)->Unit(benchmark::kMicrosecond);

// Nested bracket texts spread over lines, with one definition to look up.
void BM_NestedBracketLines(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  run(state, "[x]: /y\n\n" + repeat("[a\n", 3 * n) + repeat("]\n", 2 * n));
}
BENCHMARK(BM_NestedBracketLines)
    ->Arg(300)
    ->Arg(3000)
    ->Arg(30000)
    ->Arg(300000)
    ->Unit(benchmark::kMicrosecond);

// Thousands of reference definitions, each used once.
void BM_ReferenceDefinitions(benchmark::State& state) {
  std::string doc;
  for (int i = 0; i < state.range(0); ++i)
    doc += "[r" + std::to_string(i) + "]: /u" + std::to_string(i) + "\n";
  for (int i = 0; i < state.range(0); ++i) doc += "[r" + std::to_string(i) + "], ";
  doc += "\n";
  run(state, doc);
}
BENCHMARK(BM_ReferenceDefinitions)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

// The tables and patterns are built first, as the server builds them before
// it serves.
int main(int argc, char** argv) {
  inkfold::markdown::OutputPolicy().CompilePatterns();
  inkfold::markdown::PrepareTables();
  registerBenchDocs();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
