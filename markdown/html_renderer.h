#pragma once
// The base renderer: the HTML markup of every element with all renderer
// options off. Raw HTML passes through, links are not filtered, void
// elements are written in HTML form ("<hr>", "<br>"). Given a piece
// sanitizer, it writes the same markup as the output policy's sanitizer
// would leave it (see the constructor).

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "markdown/hooks.h"

namespace inkfold::html {
class PieceSanitizer;
}

namespace inkfold::markdown {

// Appends `text` with exactly four bytes replaced: '&' "&amp;", '<' "&lt;",
// '>' "&gt;", '"' "&quot;".
void AppendHtmlEscaped(std::string& out, std::string_view text);

// The fixed tags that the renderers of a page (this one, the page hooks and
// the highlighters) write with no author text in them, for the sanitizer to
// take as they stand where its policy would write them unchanged.
std::span<const std::string_view> OwnTags();

// Appends `text` escaped as the sanitizer escapes text: '&' "&amp;", '<'
// "&lt;", '>' "&gt;", '"' "&#34;", '\'' "&#39;".
void AppendFinalEscaped(std::string& out, std::string_view text);

// Finds out, once, what the output policy makes of the renderers' links
// (done on first use otherwise).
void PrepareLinkForms();

class HtmlRenderer : public Renderer {
 public:
  HtmlRenderer() = default;
  // A renderer that writes the sanitized page itself: its own tags (all of
  // them trusted by the output policy) and text as the sanitizer writes
  // them, and markup that holds author text through `pieces`.
  explicit HtmlRenderer(html::PieceSanitizer& pieces) : pieces_(&pieces) {}

  // Whether a piece of markup could not be sanitized where it stands: the
  // output is of no use then, and the fragment must be sanitized whole.
  bool Failed() const { return failed_; }

  // Appends text, escaped for this renderer's output.
  void AppendText(std::string& out, std::string_view text) const;
  // Appends the start tag of a heading's anchor named `name`.
  void AppendAnchor(std::string& out, std::string_view name);

  // What a piece of markup is, for what its sanitized form may change of
  // what the parser and the hooks read back of the output.
  enum class Piece {
    kTag,     // one tag the renderers write around author text
    kRaw,     // author HTML: an inline tag or an HTML block
    kEntity,  // a character reference
  };
  // Appends markup that holds author text: as it stands, or sanitized.
  void AppendMarkup(std::string& out, std::string_view markup, Piece kind = Piece::kTag);
  // How many tags (author HTML, or the renderers' tags around author text)
  // came out changed so far.
  std::size_t ChangedTags() const { return changed_tags_; }

  // What the hooks read back of a buffer, answered as for its unsanitized
  // form: author markup that came out changed may have left it empty, or
  // ending in line feeds, where that form is not.
  //
  // Whether `out` holds anything.
  bool Holds(const std::string& out) const;
  // A list item's content: its rendered output, which the parser handed on
  // less the line feeds that end it. The line feeds before the end of the
  // last author markup in it stay, as that markup ends the unsanitized
  // content. `as_written` tells whether the content begins as its
  // unsanitized form does: no author markup that came out changed began
  // within its first kTaskMarkerBytes bytes (a task box is read from them).
  static constexpr std::size_t kTaskMarkerBytes = 4;
  struct ItemContent {
    std::string_view content;
    bool as_written = true;
  };
  // The content of an item whose rendered output `content` views, for the
  // hook that consumes it.
  ItemContent TakeItemContent(std::string_view content);

  // The driver has taken the output the page's buffer held: the page goes
  // on from it, so the buffer counts as holding something (the line feed
  // that separates the next block depends on it).
  void PageTaken() { page_taken_ = true; }
  // From here on, writes as the base renderer without a piece sanitizer
  // does: the output is sanitized afterwards.
  void StopSanitizing();
  // Marks the output of no use (final form only).
  void Fail() { failed_ = pieces_ != nullptr; }

  void AutoLink(std::string& out, std::string_view link, AutoLinkKind kind) override;
  void BlockCode(std::string& out, std::string_view code, std::string_view info) override;
  void BlockHtml(std::string& out, std::string_view html) override;
  void BlockQuote(std::string& out, std::string_view inner) override;
  void CodeSpan(std::string& out, std::string_view code) override;
  void DocumentFooter(std::string& out) override;
  void DocumentHeader(std::string& out) override;
  void DoubleEmphasis(std::string& out, std::string_view content) override;
  void Emphasis(std::string& out, std::string_view content) override;
  void Entity(std::string& out, std::string_view entity) override;
  void FootnoteItem(std::string& out, std::string_view name, std::string_view text,
                    int flags) override;
  void FootnoteRef(std::string& out, std::string_view ref, int number) override;
  void Footnotes(std::string& out, ContentCallback content) override;
  int GetFlags() override;
  void HRule(std::string& out) override;
  void Header(std::string& out, ContentCallback content, int level, std::string_view id) override;
  void Image(std::string& out, std::string_view url, std::string_view title,
             std::string_view alt) override;
  void LineBreak(std::string& out) override;
  void Link(std::string& out, std::string_view url, std::string_view title,
            std::string_view content) override;
  void List(std::string& out, ContentCallback content, int flags) override;
  void ListItem(std::string& out, std::string_view content, int flags) override;
  void NormalText(std::string& out, std::string_view text) override;
  void Paragraph(std::string& out, ContentCallback content) override;
  void RawHtmlTag(std::string& out, std::string_view tag) override;
  void StrikeThrough(std::string& out, std::string_view content) override;
  void Table(std::string& out, std::string_view header, std::string_view body,
             std::span<const Alignment> columns) override;
  void TableCell(std::string& out, std::string_view content, Alignment align) override;
  void TableHeaderCell(std::string& out, std::string_view content, Alignment align) override;
  void TableRow(std::string& out, std::string_view cells) override;
  void TitleBlock(std::string& out, std::string_view text) override;
  void TripleEmphasis(std::string& out, std::string_view content) override;

 private:
  // The separating newline: one LF before a block when the buffer already
  // holds something, so blocks stand one blank line apart.
  void separate(std::string& out) const {
    if (Holds(out)) out.push_back('\n');
  }
  // Whether `content`, which a hook consumes, holds nothing.
  bool holdsNothing(std::string_view content) const;
  // A hook consumes the buffer that `content` views: what was noted of it
  // is of no more use, and the buffer may be taken again for other output.
  void consume(std::string_view content);
  void autoLink(std::string& out, std::string_view link, AutoLinkKind kind) const;
  // A link's start tag, with `scheme` written before the URL, sanitized.
  void appendLinkStart(std::string& out, std::string_view scheme, std::string_view url);
  // The same as the base renderer writes it, with a title unless empty.
  void linkTag(std::string& out, std::string_view scheme, std::string_view url,
               std::string_view title) const;
  void blockCode(std::string& out, std::string_view code, std::string_view info) const;
  void image(std::string& out, std::string_view url, std::string_view title,
             std::string_view alt) const;

  html::PieceSanitizer* pieces_ = nullptr;
  bool failed_ = false;
  std::size_t changed_tags_ = 0;
  // What author markup that came out changed did to a buffer not yet
  // consumed: some began within its first kTaskMarkerBytes bytes, and where
  // the last of it that came out empty or ending in a line feed ended (0:
  // none). Notes are kept of the buffers that the parser hands to a hook as
  // content once they are complete, and that hook drops the note, so a few
  // are held at a time, one for each open container at most. A buffer is
  // found by its bytes' address, which is where the content handed on
  // begins.
  struct Note {
    const std::string* buffer = nullptr;
    bool changed_start = false;
    std::size_t kept_end = 0;
  };
  const Note* noteOf(std::string_view content) const;
  Note& noteFor(const std::string& out);
  std::vector<Note> notes_;
  // The buffer of the whole fragment. Every block writes markup of its own
  // there, so what is read back of it does not depend on author markup.
  const std::string* top_ = nullptr;
  bool page_taken_ = false;  // see PageTaken
  std::string markup_;       // markup being built for the piece sanitizer
  std::string href_, scratch_;
  std::string last_href_;  // the last link's URL checked, and the outcome
  bool last_href_kept_ = false;
};

}  // namespace inkfold::markdown
