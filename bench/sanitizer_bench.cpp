// Sanitizer throughput on hostile shapes at growing sizes. A flat
// bytes-per-second figure across sizes means the per-byte cost is flat
// (linear time); a falling one would show super-linear growth.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "lib/html/tokenizer.h"
#include "markdown/markdown.h"
#include "markdown/output_policy.h"

namespace {

// Stops at the first length that reaches `bytes`, so the result may exceed it by less than one
// unit; the reserve covers that excess. `unit` must not be empty, or the loop would never end.
std::string repeat(std::string_view unit, std::size_t bytes) {
  std::string s;
  s.reserve(bytes + unit.size());
  while (s.size() < bytes) s.append(unit);
  return s;
}

using Maker = std::string (*)(std::size_t);

std::string manyTags(std::size_t n) {
  return repeat("<p><b>bold</b> <kbd>k</kbd> <em>x</em></p>\n", n);
}
// All the attributes sit in a single tag, so the work per tag grows with the input.
std::string manyAttributes(std::size_t n) {
  return "<td " + repeat("align=\"left\" onclick=\"x\" width=\"50%\" title=\"t\" ", n) + ">";
}
// Mixes named, hexadecimal and decimal references with a name lacking its semicolon, an unknown
// name, and one that merely starts with the known name "not".
std::string manyReferences(std::size_t n) {
  return repeat("&amp;&notit;&#x41;&#128;&copy &bogus; ", n);
}
std::string manyLinks(std::size_t n) {
  return repeat(
      "<a href=\"/caf\xC3\xA9/x?q=1#s\xC3\xA9\" rel=\"noopener\">l</a><img "
      "src=\"data:image/png;base64,AAAA\">",
      n);
}
// Tags that never repeat: nothing the sanitizer remembers of one helps the next.
std::string distinctTags(std::size_t n) {
  std::string s;
  // The counter goes into both values, so the first tag has "/u0" and "t0", the next "/u1" and
  // "t1".
  for (std::size_t i = 0; s.size() < n; ++i)
    s += "<a href=\"/u" + std::to_string(i) + "\" title=\"t" + std::to_string(i) + "\">x</a>";
  return s;
}
std::string unclosedOpeners(std::size_t n) { return repeat("<a>", n); }
// End tags with no start tag before them to close.
std::string strayEndTags(std::size_t n) { return repeat("</a></script></b>", n); }
std::string deepNesting(std::size_t n) { return repeat("<div><span>", n); }
// A complete script end tag never appears, only the near miss "</scrip ", so the script's text
// runs to the end of the input.
std::string scriptEscapes(std::size_t n) {
  return "<script><!--" + repeat("<script></scrip <!-- --", n);
}
std::string longAttributeValue(std::size_t n) {
  return "<td nowrap=\"" + repeat("&lt;a ", n) + "\">";
}
// There is no ">" anywhere, so the first tag is still open when the input ends.
std::string unfinishedTag(std::size_t n) { return "<a " + repeat("x=\"y\" <a ", n); }

void sanitize(benchmark::State& state, Maker make) {
  const std::string input = make(static_cast<std::size_t>(state.range(0)));
  // Done before the loop, like building the input, so neither is part of the measured time.
  inkfold::markdown::OutputPolicy().CompilePatterns();  // as the server does before it serves
  for (auto _ : state) benchmark::DoNotOptimize(inkfold::markdown::SanitizeOutput(input));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

void tokenize(benchmark::State& state, Maker make) {
  const std::string input = make(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // Next moves the tokenizer through its input, so each round needs a new one, while the token
    // is reused within the round.
    inkfold::html::Tokenizer tokenizer(input);
    inkfold::html::Token t;
    std::size_t n = 0;
    while (tokenizer.Next(t)) ++n;
    // Using the count keeps the compiler from dropping the loop.
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

// The name serves twice, as the benchmark's label and as the function that makes the input. Sizes
// run from 4 KiB to 16 MiB. The semicolon is part of the macro, so uses go without one.
#define SHAPE(name) \
  BENCHMARK_CAPTURE(sanitize, name, name)->RangeMultiplier(8)->Range(1 << 12, 1 << 24);

SHAPE(manyTags)
SHAPE(manyAttributes)
SHAPE(manyReferences)
SHAPE(manyLinks)
SHAPE(distinctTags)
SHAPE(unclosedOpeners)
SHAPE(strayEndTags)
SHAPE(deepNesting)
SHAPE(scriptEscapes)
SHAPE(longAttributeValue)
SHAPE(unfinishedTag)
BENCHMARK_CAPTURE(tokenize, manyTags, manyTags)->RangeMultiplier(8)->Range(1 << 12, 1 << 21);

// Real documents (Markdown with raw HTML), sanitized as they stand.
void corpus(benchmark::State& state) {
  std::string all;
  int files = 0;
  // Directory order is unspecified, so the documents may be joined in a different order on another
  // machine; the total size stays the same.
  for (const auto& e :
       std::filesystem::directory_iterator(std::string(INKFOLD_TEST_DATA_DIR) + "/corpus")) {
    // SOURCES.md has the same extension, but counting it would upset the check for 66 below.
    if (e.path().extension() != ".md" || e.path().filename() == "SOURCES.md") continue;
    ++files;
    std::ifstream f(e.path(), std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    all += ss.str();
  }
  if (files != 66) state.SkipWithError("the corpus must hold 66 documents");
  for (auto _ : state) benchmark::DoNotOptimize(inkfold::markdown::SanitizeOutput(all));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * all.size()));
}
BENCHMARK(corpus);

// The real documents converted, sanitized once more: the markup the renderer
// writes (tags, attributes, links, highlighted code) as the last stage sees it.
void renderedCorpus(benchmark::State& state) {
  std::string all;
  int files = 0;
  for (const auto& e :
       std::filesystem::directory_iterator(std::string(INKFOLD_TEST_DATA_DIR) + "/corpus")) {
    if (e.path().extension() != ".md" || e.path().filename() == "SOURCES.md") continue;
    std::ifstream f(e.path(), std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    // Each document is converted by itself during setup, so the conversion is not timed and a
    // construct left open in one cannot reach into the next.
    all += inkfold::markdown::Markdown(ss.str());
    ++files;
  }
  if (files != 66) state.SkipWithError("the corpus must hold 66 documents");
  for (auto _ : state) benchmark::DoNotOptimize(inkfold::markdown::SanitizeOutput(all));
  // Counts the bytes of the rendered HTML, not those of the Markdown it came from.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * all.size()));
  state.counters["bytes"] = static_cast<double>(all.size());
}
BENCHMARK(renderedCorpus);

}  // namespace

BENCHMARK_MAIN();
