// Sanitizes arbitrary bytes with the output policy. The oracle tokenizes the
// output again: every element and attribute must be allowed, every link must
// pass the link check in normalised form, and sanitizing again must change
// nothing.
// Run: scripts/fuzz-smoke.sh sanitizer, or by hand:
//   build-fuzz/fuzz/sanitizer_fuzz -dict=fuzz/html.dict NEW_DIR fuzz/corpus/sanitizer
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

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
  return 0;
}
