#include "markdown/markdown.h"

#include <utility>

#include "lib/html/sanitizer.h"
#include "markdown/html_renderer.h"
#include "markdown/markdown_internal.h"
#include "markdown/output_policy.h"
#include "markdown/page_renderer.h"
#include "markdown/static_tables.h"

namespace inkfold::markdown {
namespace {

// How much rendered output gathers before it is sanitized: small enough to
// stay in cache between the two stages.
constexpr std::size_t kSanitizePieceBytes = 16 * 1024;

}  // namespace

std::string RenderUnsanitized(std::string_view document) {
  HtmlRenderer base;
  PageRenderer page(base);
  return Parse(document, page);
}

std::string RenderBase(std::string_view document) {
  HtmlRenderer base;
  return Parse(document, base);
}

namespace {

// Converts a view or a string handed over (which the parser then
// normalises in place) into `fragment`. The renderer's output is sanitized a
// piece at a time, as it is made, so the whole unsanitized fragment is never
// held beside the page. After each piece `hand_on` may take what `fragment`
// holds; when it returns false, the conversion stops there and the result
// is false.
template <typename Document, typename HandOn>
bool convert(Document document, std::string& fragment, HandOn&& hand_on) {
  html::StreamingSanitizer sanitizer(OutputPolicy(), fragment,
                                     detail::OwnTrustedTagsFor(document.size()));
  HtmlRenderer base;
  PageRenderer page(base);
  bool go_on = true;
  std::string rest = Parse(std::move(document), page, kSanitizePieceBytes, [&](std::string& piece) {
    sanitizer.Feed(piece);
    go_on = hand_on();
    return go_on;
  });
  if (!go_on) return false;
  sanitizer.Finish(rest);
  return true;
}

// Pages run to about 1.7 times their document (anchors, highlighting):
// room for twice its size spares the copies of growing the page, and what
// is never written is never touched.
std::size_t pageRoom(std::size_t document_size) { return 2 * document_size + 256; }

// Documents handed over up to this size may be converted as views first (a
// copy of the document is normalised); larger ones are normalised in place.
constexpr std::size_t kViewConversionLimit = 1 << 20;

// Converts `document` with renderers that write the sanitized fragment
// themselves: their own tags and text come out as the sanitizer would write
// them, and only markup that holds author text is walked, a piece at a
// time. That gives the same bytes as sanitizing the rendered fragment as
// long as every such piece leaves the walk at rest. When one does not (an
// unclosed comment, a script, a removed tag whose end tag must go too), or
// when the renderers' tags are not all trusted, returns false: the fragment
// must then be made the other way.
bool writeSanitized(std::string_view document, std::string& fragment) {
  const html::TrustedTags* trusted = detail::OwnTrustedTagsFor(document.size());
  if (trusted == nullptr || !detail::OwnTagsAllTrusted()) return false;
  html::PieceSanitizer pieces(OutputPolicy(), trusted);
  HtmlRenderer base(pieces);
  PageRenderer page(base);
  bool room_made = false;
  // Called between every two top-level blocks: stops at the first after a
  // failure.
  std::string out = Parse(document, page, 1, [&](std::string& so_far) {
    if (!room_made) {
      so_far.reserve(pageRoom(document.size()));
      room_made = true;
    }
    return !base.Failed();
  });
  if (base.Failed()) return false;
  fragment = std::move(out);
  return true;
}

std::string wholeFragment(std::string_view document) {
  std::string fragment;
  if (writeSanitized(document, fragment)) return fragment;
  fragment.reserve(pageRoom(document.size()));
  convert(document, fragment, [] { return true; });
  return fragment;
}

std::string wholeFragment(std::string&& document) {
  std::string fragment;
  if (document.size() <= kViewConversionLimit && writeSanitized(document, fragment))
    return fragment;
  fragment.reserve(pageRoom(document.size()));
  convert(std::move(document), fragment, [] { return true; });
  return fragment;
}

template <typename Document>
bool pieceFragments(Document document, std::size_t piece_bytes,
                    const std::function<bool(std::string_view)>& sink) {
  std::string fragment;
  fragment.reserve(piece_bytes + piece_bytes / 2 + 256);
  const bool whole = convert(std::move(document), fragment, [&] {
    if (fragment.size() < piece_bytes) return true;
    const bool go_on = sink(fragment);
    fragment.clear();
    return go_on;
  });
  return whole && (fragment.empty() || sink(fragment));
}

}  // namespace

std::string Markdown(std::string_view document) { return wholeFragment(document); }
std::string Markdown(std::string&& document) { return wholeFragment(std::move(document)); }

bool Markdown(std::string_view document, std::size_t piece_bytes,
              const std::function<bool(std::string_view)>& sink) {
  return pieceFragments(document, piece_bytes, sink);
}
bool Markdown(std::string&& document, std::size_t piece_bytes,
              const std::function<bool(std::string_view)>& sink) {
  return pieceFragments(std::move(document), piece_bytes, sink);
}

}  // namespace inkfold::markdown
