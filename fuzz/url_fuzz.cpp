// Parses arbitrary bytes as a URI reference. Whatever parses must normalise
// to a form that parses again and normalises to itself; whatever the quick
// parse takes must parse and normalise to itself.
// Run: scripts/fuzz-smoke.sh url, or by hand:
//   build-fuzz/fuzz/url_fuzz -dict=fuzz/html.dict NEW_DIR fuzz/corpus/url
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/url/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  inkfold::url::Reference plain;
  if (inkfold::url::ParsePlainReference(input, plain)) {
    std::string normalized;
    if (!inkfold::url::NormalizeReference(input, normalized) || normalized != input) {
      std::fprintf(stderr, "taken as plain: %.*s\nnormalized: %s\n", static_cast<int>(size),
                   input.data(), normalized.c_str());
      std::abort();
    }
  }
  std::string once;
  if (!inkfold::url::NormalizeReference(input, once)) return 0;
  std::string twice;
  if (!inkfold::url::NormalizeReference(once, twice) || twice != once) {
    std::fprintf(stderr, "input: %.*s\nonce:  %s\ntwice: %s\n", static_cast<int>(size),
                 input.data(), once.c_str(), twice.c_str());
    std::abort();
  }
  return 0;
}
