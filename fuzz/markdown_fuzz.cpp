// libFuzzer target for the Markdown conversion. Checks that no input
// crashes it and that line ends do not matter: a document with CR LF line
// ends converts exactly as with LF.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "markdown/markdown.h"
#include "markdown/markdown_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Long inputs only slow the search down.
  if (size > 64 * 1024) return 0;
  const std::string_view doc(reinterpret_cast<const char*>(data), size);
  const std::string lf = inkfold::markdown::RenderUnsanitized(doc);
  (void)inkfold::markdown::Markdown(doc);

  if (doc.find('\r') == std::string_view::npos) {
    std::string crlf;
    crlf.reserve(doc.size() * 2);
    for (char c : doc) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    if (inkfold::markdown::RenderUnsanitized(crlf) != lf) std::abort();
  }
  return 0;
}
