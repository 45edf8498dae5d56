// libFuzzer target for the Go and generic highlighters: every input is
// highlighted, and with the tags removed and the escape undone the markup
// gives the code text back (the generic highlighter writes NUL as U+FFFD;
// the Go highlighter also writes malformed bytes as U+FFFD, so it is checked
// on valid UTF-8 without NUL).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/text/utf8.h"
#include "markdown/highlight/highlight.h"
#include "markdown/highlight/token_kind.h"
#include "tests/markdown/highlight/markup_reader.h"

namespace {

bool validWithoutNul(std::string_view text) {
  while (!text.empty()) {
    const inkfold::text::Decoded d = inkfold::text::DecodeUtf8(text);
    if (!d.valid || d.code_point == 0) return false;
    text.remove_prefix(d.length);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 64 * 1024) return 0;
  using namespace inkfold::highlight;
  const std::string_view code(reinterpret_cast<const char*>(data), size);

  const Result generic = HighlightGeneric(code);
  if (!generic.highlighted) std::abort();
  std::string expected;
  for (char c : code) {
    if (c == '\0') {
      expected += "\xEF\xBF\xBD";
    } else {
      expected += c;
    }
  }
  if (testing::PlainText(generic.markup, kGenericClasses) != expected) std::abort();
  // Appending to an output that holds something already adds the same markup.
  inkfold::markdown::Writing writing;
  inkfold::markdown::PageOut appended(writing);
  appended.Tag(inkfold::markdown::OwnTag::kP);
  AppendGeneric(appended, code);
  if (appended.view() != "<p>" + generic.markup) std::abort();

  const Result go = HighlightGo(code);
  if (!go.highlighted) std::abort();
  appended.Clear();
  appended.Tag(inkfold::markdown::OwnTag::kP);
  AppendGo(appended, code);
  if (appended.view() != "<p>" + go.markup) std::abort();
  if (validWithoutNul(code) && testing::PlainText(go.markup, kGoClasses) != std::string(code)) {
    std::abort();
  }
  return 0;
}
