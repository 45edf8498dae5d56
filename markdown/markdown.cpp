#include "markdown/markdown.h"

#include <algorithm>
#include <functional>
#include <optional>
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

// Pages run to about 1.7 times their document (anchors, highlighting):
// room for twice its size spares the copies of growing the page, and what
// is never written is never touched.
std::size_t pageRoom(std::size_t document_size) { return 2 * document_size + 256; }

// Whether the renderers write the sanitized page of a document of `size`
// bytes themselves: once their tags are trusted, every one of them.
bool writesItself(std::size_t size) {
  return detail::OwnTrustedTagsFor(size) != nullptr && detail::OwnTagsAllTrusted();
}

// Converts a view or a string handed over (which the parser then
// normalises in place) into `fragment`. After each piece `hand_on` may take
// what `fragment` holds; when it returns false, the conversion stops there
// and the result is false.
//
// Once the renderers' tags are trusted, the renderers write the sanitized
// fragment themselves: their own tags and text come out as the sanitizer
// would write them, and only markup that holds author text is walked, a
// piece at a time. That gives the bytes sanitizing the rendered fragment
// gives, as long as every such piece leaves the walk at rest and changes
// nothing the parser and hooks read back of the output. From the first
// top-level block where one does not (an unclosed comment, a script, author
// HTML emptying emphasis), that block is rendered again and everything from
// it on is rendered as it stands and sanitized a piece at a time, as it is
// made, so the whole unsanitized fragment is never held beside the page.
template <typename Document, typename HandOn>
bool convert(Document document, std::string& fragment, HandOn&& hand_on) {
  const std::size_t document_size = document.size();
  const html::TrustedTags* trusted = detail::OwnTrustedTagsFor(document_size);
  html::StreamingSanitizer sanitizer(OutputPolicy(), fragment, trusted);
  const bool writes_itself = writesItself(document_size);
  std::optional<html::PieceSanitizer> pieces;
  if (writes_itself) pieces.emplace(OutputPolicy(), trusted);
  HtmlRenderer base = writes_itself ? HtmlRenderer(*pieces) : HtmlRenderer();
  PageRenderer page(base);
  bool sanitizing = !writes_itself;
  // After the switch, the first byte still to come is the last of the
  // sanitized output before it, kept for the renderers to see.
  bool skip_first = false;
  bool go_on = true;
  bool room_made = false;
  const std::function<bool(std::string&)> flush = [&](std::string& piece) {
    if (!sanitizing) {
      // The renderers write the page into the parser's buffer: room for it
      // there, up to a piece's worth more than is handed on at a time.
      if (!room_made) {
        piece.reserve(std::min(pageRoom(document_size), 2 * kSanitizePieceBytes));
        room_made = true;
      }
      if (piece.size() >= kSanitizePieceBytes) {
        fragment.append(piece);
        piece.clear();
        go_on = hand_on();
      }
      page.MarkBlock();
      return go_on;
    }
    if (skip_first && !piece.empty()) {
      piece.erase(0, 1);
      skip_first = false;
    }
    if (piece.size() < kSanitizePieceBytes) return true;
    sanitizer.Feed(piece);
    go_on = hand_on();
    return go_on;
  };
  const std::function<bool(std::string&, std::size_t)> redo = [&](std::string& out,
                                                                  std::size_t block_start) {
    if (sanitizing || !base.Failed()) return false;
    // What came before the block is sanitized already.
    out.resize(block_start);
    fragment.append(out);
    if (!out.empty()) {
      out.erase(0, out.size() - 1);
      skip_first = true;
    }
    sanitizing = true;
    base.StopSanitizing();
    page.RenderAgain();
    return true;
  };
  std::string rest = writes_itself ? Parse(std::move(document), page, 1, flush, redo)
                                   : Parse(std::move(document), page, kSanitizePieceBytes, flush);
  if (!go_on) return false;
  if (!sanitizing) {
    if (fragment.empty()) {
      fragment.swap(rest);
    } else {
      fragment.append(rest);
    }
    return true;
  }
  if (skip_first && !rest.empty()) rest.erase(0, 1);
  sanitizer.Finish(rest);
  return true;
}

template <typename Document>
std::string wholeFragment(Document document) {
  std::string fragment;
  // (The renderers that write the page sanitized make room for it where
  // they write it; that buffer becomes the fragment.)
  if (!writesItself(document.size())) fragment.reserve(pageRoom(document.size()));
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
