// Sanitizes arbitrary bytes with the output policy. The oracle tokenizes the
// output again: every element and attribute must be allowed, every link must
// pass the link check in normalised form, and sanitizing again must change
// nothing. Fed in pieces cut at a few places taken from the input, it must
// come out the same as whole.
// Run: scripts/fuzz-smoke.sh sanitizer, or by hand:
//   build-fuzz/fuzz/sanitizer_fuzz -dict=fuzz/html.dict NEW_DIR fuzz/corpus/sanitizer
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/html/sanitizer.h"
#include "markdown/output_policy.h"
#include "tests/markdown/sanitize_oracle.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string out = inkfold::markdown::SanitizeOutput(input);
  const std::string problem =
      inkfold::testing::CheckSanitized(inkfold::markdown::OutputPolicy(), out);
  if (!problem.empty()) {
    std::fprintf(stderr, "%s\noutput: %s\n", problem.c_str(), out.c_str());
    std::abort();
  }
  // Up to four cuts, from the input's first bytes, ascending.
  std::vector<std::size_t> cuts;
  for (std::size_t i = 0; i < 4 && i < size; ++i)
    cuts.push_back(static_cast<std::size_t>(data[i]) * (size + 1) / 256);
  std::sort(cuts.begin(), cuts.end());
  std::string streamed, pending;
  {
    inkfold::html::StreamingSanitizer sanitizer(inkfold::markdown::OutputPolicy(), streamed);
    std::size_t from = 0;
    for (const std::size_t cut : cuts) {
      pending.append(input.substr(from, cut - from));
      sanitizer.Feed(pending);
      from = cut;
    }
    pending.append(input.substr(from));
    sanitizer.Finish(pending);
  }
  if (streamed != out) {
    std::fprintf(stderr, "fed in pieces: %s\nwhole: %s\n", streamed.c_str(), out.c_str());
    std::abort();
  }
  return 0;
}
