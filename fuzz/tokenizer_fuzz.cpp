// Tokenizes arbitrary bytes. The first byte picks the text state to start
// in; the invariants: names are lower-case and never hold the bytes that end
// them, and the tokenizer always reaches the end.
// Run: scripts/fuzz-smoke.sh tokenizer, or by hand:
//   build-fuzz/fuzz/tokenizer_fuzz -dict=fuzz/html.dict NEW_DIR fuzz/corpus/tokenizer
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/html/tokenizer.h"

namespace {

bool badName(std::string_view name) {
  if (name.empty()) return true;
  for (char c : name)
    if ((c >= 'A' && c <= 'Z') || c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' ||
        c == '>')
      return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace inkfold::html;
  if (size == 0) return 0;
  static constexpr TextState kStates[] = {TextState::kData, TextState::kRcdata, TextState::kRawText,
                                          TextState::kScriptData, TextState::kPlainText};
  static constexpr std::string_view kNames[] = {"", "title", "style", "script", "plaintext"};
  const std::size_t pick = data[0] % 5;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  Tokenizer tokenizer(input, kStates[pick], kNames[pick]);
  Token t;
  std::size_t tokens = 0;
  while (tokenizer.Next(t)) {
    if (++tokens > input.size() + 1) std::abort();  // every token consumes input
    if (t.type == TokenType::kStartTag || t.type == TokenType::kEndTag) {
      if (badName(t.data)) std::abort();
      for (const Attribute& a : t.attributes)
        if (badName(a.name) || a.name.find('/') != std::string_view::npos) std::abort();
    }
  }
  return 0;
}
