#pragma once
// Markdown conversion: document bytes in, sanitized HTML fragment out.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace inkfold::markdown {

// Converts one whole document. Never fails: malformed input degrades to
// text, bytes that are not UTF-8 pass through. Safe to call from many
// threads at once.
std::string Markdown(std::string_view document);

// The same conversion, handing the fragment to `sink` in order, in pieces
// of at least `piece_bytes` but the last (a piece ends between top-level
// blocks, so one long block makes one long piece), so that the whole
// fragment is never held. `sink` returns false to stop the conversion:
// nothing more is made or handed on, and the result is false.
bool Markdown(std::string_view document, std::size_t piece_bytes,
              const std::function<bool(std::string_view)>& sink);

// The same two conversions of a document handed over: it is normalised
// (line ends, tabs, reference definitions) in its own buffer rather than
// in a copy, and the result is what the forms above give for its bytes.
// Spare capacity beyond the document's size (an eighth of it is plenty for
// the tabs of usual text) lets that happen without growing the buffer.
std::string Markdown(std::string&& document);
bool Markdown(std::string&& document, std::size_t piece_bytes,
              const std::function<bool(std::string_view)>& sink);

// The same conversion made a piece at a time, for a caller that chooses
// when to make the next one (a server that sends each piece as its client
// reads). The pieces joined are what Markdown gives. Each piece may be
// made on another thread, one at a time.
class Conversion {
 public:
  explicit Conversion(std::string_view document);
  // The document is normalised in its own buffer, as above.
  explicit Conversion(std::string&& document);
  ~Conversion();
  Conversion(Conversion&&) noexcept;
  Conversion& operator=(Conversion&&) noexcept;

  // Replaces `piece` by the next piece: at least `piece_bytes` of the
  // fragment (a piece ends between top-level blocks) unless it is the last.
  // Returns false once the conversion is over: this piece was the last, or
  // the last was made before (`piece` is then empty). Its storage is kept
  // for a later piece.
  bool Next(std::string& piece, std::size_t piece_bytes);

  struct State;  // internal

 private:
  std::unique_ptr<State> state_;
};

// How many conversions in this process so far fell back: met a top-level
// block the renderers could not write sanitized, and from it on sanitized
// what they rendered. Safe to read from any thread.
std::uint64_t FallbackCount();

// A literal converts to either kind of document: it takes the view.
inline std::string Markdown(const char* document) { return Markdown(std::string_view(document)); }
inline bool Markdown(const char* document, std::size_t piece_bytes,
                     const std::function<bool(std::string_view)>& sink) {
  return Markdown(std::string_view(document), piece_bytes, sink);
}

}  // namespace inkfold::markdown
