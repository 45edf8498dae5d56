// libFuzzer target for the Markdown conversion. Checks that no input
// crashes it, that line ends do not matter (a document with CR LF line
// ends converts exactly as with LF), that the conversion is the full
// sanitizing walk over the unsanitized render, byte for byte, and that the
// piece-wise conversion hands on exactly the same bytes. The render is also
// sanitized in small pieces with the renderers' own tags trusted, so that
// the cuts between pieces fall everywhere among them, and a document
// handed over as a string converts as the same bytes viewed do. The
// conversion takes on trust that the policy writes every one of those tags
// as it stands, as the command-line tool does (the tables are not built
// first); the target checks that with the full walk before its first input.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "lib/html/sanitizer.h"
#include "markdown/html_renderer.h"
#include "markdown/markdown.h"
#include "markdown/markdown_internal.h"
#include "markdown/output_policy.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Long inputs only slow the search down.
  if (size > 64 * 1024) return 0;
  const inkfold::html::Policy& policy = inkfold::markdown::OutputPolicy();
  static const inkfold::html::TrustedTags* const trusted = [&policy] {
    const auto* t = new inkfold::html::TrustedTags(policy, inkfold::markdown::OwnTags());
    for (const std::string_view tag : inkfold::markdown::OwnTags())
      if (!t->Contains(tag)) std::abort();
    return t;
  }();
  const std::string_view doc(reinterpret_cast<const char*>(data), size);
  const std::string lf = inkfold::markdown::RenderUnsanitized(doc);
  const std::string page = inkfold::markdown::Markdown(doc);
  if (page != inkfold::html::Sanitize(policy, lf)) std::abort();

  std::string streamed;
  {
    inkfold::html::StreamingSanitizer sanitizer(policy, streamed, trusted);
    const std::size_t step = 7 + (size > 0 ? data[size - 1] % 97 : 0);
    std::string pending;
    for (std::size_t i = 0; i < lf.size(); i += step) {
      pending.append(lf, i, step);
      sanitizer.Feed(pending);
    }
    sanitizer.Finish(pending);
  }
  if (streamed != page) std::abort();

  // Small pieces, so that the cuts between them fall everywhere.
  std::string joined;
  const bool whole = inkfold::markdown::Markdown(doc, 64, [&](std::string_view piece) {
    joined.append(piece);
    return true;
  });
  if (!whole || joined != page) std::abort();

  // Handed over, with no spare room or some (the first byte picks), the
  // document is normalised in its own buffer and converts as the view does.
  std::string owned;
  owned.reserve(size + (size > 0 ? data[0] % 64 : 0));
  owned.assign(doc);
  if (inkfold::markdown::Markdown(std::move(owned)) != page) std::abort();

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
