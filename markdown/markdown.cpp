#include "markdown/markdown.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "lib/html/sanitizer.h"
#include "markdown/html_renderer.h"
#include "markdown/markdown_internal.h"
#include "markdown/output_policy.h"
#include "markdown/page_out/driver.h"
#include "markdown/page_renderer.h"
#include "markdown/parser.h"
#include "markdown/static_tables.h"

namespace inkfold::markdown {
namespace {

// How much rendered output gathers before it is sanitized: small enough to
// stay in cache between the two stages.
constexpr std::size_t kSanitizePieceBytes = 16 * 1024;

// A piece size that takes the whole fragment in one.
constexpr std::size_t kWhole = std::numeric_limits<std::size_t>::max();

std::atomic<std::uint64_t> fallbacks = 0;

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
std::size_t pageRoom(std::size_t document_size) {
  return 2 * document_size + document_size / 2 + 256;
}

}  // namespace

// The state of one conversion, kept between the pieces it is made in.
//
// When the policy writes every one of the renderers' own tags as it stands
// (detail::OwnTrust), the renderers write the sanitized fragment themselves
// (kWritingSanitized), whatever the document's size: their own tags and text
// come out as the sanitizer would write them, and only markup that holds
// author text is walked, a piece at a time. That gives the bytes sanitizing
// the rendered fragment gives, as long as every such piece leaves the walk
// at rest and changes nothing the parser and hooks read back of the output.
// From the first top-level block where one does not (an unclosed comment, a
// script, a heading whose anchor would read a changed tag), that block is
// rendered again and everything from it on is rendered as it stands and
// sanitized a piece at a time, as it is made (kSanitizing), so the whole
// unsanitized fragment is never held beside the page.
struct Conversion::State {
  enum class Mode { kWritingSanitized, kSanitizing };
  using Driver = PageOut::Driver;

  explicit State(std::size_t size) : State(size, detail::OwnTrust()) {}
  State(std::size_t size, const detail::OwnTagTrust& own)
      : document_size(size),
        trusted(&own.tags),
        sanitizer(OutputPolicy(), fragment, trusted),
        mode(own.all ? Mode::kWritingSanitized : Mode::kSanitizing),
        pieces(OutputPolicy(), trusted),
        writing(pieces, &OutputLinkRules),
        page(base),
        parser(page, writing) {
    if (mode == Mode::kSanitizing) writing.StopSanitizing();
  }

  template <typename Document>
  void start(Document document) {
    if (mode == Mode::kWritingSanitized) {
      parser.SetRedo(&redo_hook);
      parser.Start(std::move(document), 1, flush_hook);
    } else {
      parser.Start(std::move(document), kSanitizePieceBytes, flush_hook);
    }
  }

  // Between top-level blocks: takes what the parser has made into the
  // fragment, and pauses the parse once a piece's worth has gathered.
  bool flush(PageOut& out) {
    std::string& bytes = Driver::Bytes(out);
    if (mode == Mode::kWritingSanitized) {
      // The renderers write the page into the parser's buffer: room for it
      // there, up to a piece's worth more than is handed on at a time, or
      // for the whole page, which then stays there and becomes the fragment.
      const bool whole = piece_bytes == kWhole;
      if (!room_made) {
        bytes.reserve(whole ? pageRoom(document_size)
                            : std::min(pageRoom(document_size), 2 * kSanitizePieceBytes));
        room_made = true;
      }
      bool go_on = true;
      if (!whole && bytes.size() >= kSanitizePieceBytes) {
        fragment.append(bytes);
        bytes.clear();
        Driver::Taken(out);
        go_on = pieceNotFull();
      }
      page.MarkBlock();
      return go_on;
    }
    if (bytes.size() < kSanitizePieceBytes) return true;
    sanitizer.Feed(bytes);
    Driver::Taken(out);
    return pieceNotFull();
  }

  // After each top-level block: the one place that decides to fall back.
  // When the block could not be written sanitized, or leaves the sanitizer
  // waiting for an end tag of author markup, what came before it
  // (sanitized already) is taken, and from that block on the conversion
  // renders as it stands and sanitizes; the parser renders the block again.
  bool redo(PageOut& out, std::size_t block_start) {
    if (mode == Mode::kSanitizing || !(writing.Failed() || writing.Waiting())) return false;
    std::string& bytes = Driver::Bytes(out);
    bytes.resize(block_start);
    const bool held = !bytes.empty();
    // (A whole page made so far in the parser's buffer moves with its room.)
    if (fragment.empty()) {
      fragment.swap(bytes);
    } else {
      fragment.append(bytes);
    }
    if (!held) {
      Driver::Forget(out);
    } else {
      bytes.clear();
      Driver::Taken(out);
    }
    mode = Mode::kSanitizing;
    fallbacks.fetch_add(1, std::memory_order_relaxed);
    writing.StopSanitizing();
    page.RenderAgain();
    return true;
  }

  bool pieceNotFull() {
    if (fragment.size() < piece_bytes) return true;
    parser.Pause();
    return false;
  }

  // The document has been parsed: what is left goes into the fragment.
  void finish() {
    std::string& rest = Driver::Bytes(parser.output());
    if (mode == Mode::kWritingSanitized) {
      if (fragment.empty()) {
        fragment.swap(rest);
      } else {
        fragment.append(rest);
      }
      return;
    }
    sanitizer.Finish(rest);
  }

  const std::size_t document_size;
  const html::TrustedTags* const trusted;
  // Made and not yet handed on. (Before the sanitizer, which writes here.)
  std::string fragment;
  html::StreamingSanitizer sanitizer;
  Mode mode;
  html::PieceSanitizer pieces;
  Writing writing;
  HtmlRenderer base;
  PageRenderer page;
  detail::Parser parser;
  const std::function<bool(PageOut&)> flush_hook = [this](PageOut& out) { return flush(out); };
  const std::function<bool(PageOut&, std::size_t)> redo_hook =
      [this](PageOut& out, std::size_t block_start) { return redo(out, block_start); };
  std::size_t piece_bytes = 0;  // of the running Next
  bool room_made = false;
  bool fragment_room_made = false;  // see Next
  bool done = false;
};

Conversion::Conversion(std::string_view document)
    : state_(std::make_unique<State>(document.size())) {
  state_->start(document);
}

Conversion::Conversion(std::string&& document) : state_(std::make_unique<State>(document.size())) {
  state_->start(std::move(document));
}

Conversion::~Conversion() = default;
Conversion::Conversion(Conversion&&) noexcept = default;
Conversion& Conversion::operator=(Conversion&&) noexcept = default;

std::uint64_t FallbackCount() { return fallbacks.load(std::memory_order_relaxed); }

bool Conversion::Next(std::string& piece, std::size_t piece_bytes) {
  State& s = *state_;
  piece.clear();
  if (s.done) return false;
  // (An empty string's capacity is that of its inline buffer, never 0.)
  if (!s.fragment_room_made) {
    s.fragment_room_made = true;
    if (piece_bytes == kWhole) {
      // (A whole page written sanitized is made in the parser's buffer,
      // which becomes the fragment.)
      if (s.mode == State::Mode::kSanitizing) s.fragment.reserve(pageRoom(s.document_size));
    } else {
      s.fragment.reserve(std::min(pageRoom(s.document_size), piece_bytes + piece_bytes / 2 + 256));
    }
  }
  s.piece_bytes = piece_bytes;
  if (s.parser.Resume()) {
    s.finish();
    s.done = true;
  }
  piece.swap(s.fragment);
  return !s.done;
}

namespace {

template <typename Document>
std::string wholeFragment(Document document) {
  Conversion conversion(std::move(document));
  std::string fragment;
  conversion.Next(fragment, kWhole);
  return fragment;
}

template <typename Document>
bool pieceFragments(Document document, std::size_t piece_bytes,
                    const std::function<bool(std::string_view)>& sink) {
  Conversion conversion(std::move(document));
  std::string piece;
  bool more;
  do {
    more = conversion.Next(piece, piece_bytes);
    if ((more || !piece.empty()) && !sink(piece)) return false;
  } while (more);
  return true;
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
