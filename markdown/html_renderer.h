#pragma once
// The base renderer: the HTML markup of every element with all renderer
// options off. Raw HTML passes through, links are not filtered, void
// elements are written in HTML form ("<hr>", "<br>"). Written through a
// PageOut that writes the page sanitized, it is the same markup as the
// output policy's sanitizer would leave it.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "markdown/hooks.h"
#include "markdown/page_out/escape.h"

namespace inkfold::markdown {

// The fixed tags that the renderers of a page (this one, the page hooks and
// the highlighters) write with no author text in them (own_tags.h), for the
// sanitizer to take as they stand where its policy would write them
// unchanged.
std::span<const std::string_view> OwnTags();

// What the output policy makes of the renderers' links, found once (on
// first use, or up front through PrepareLinkForms).
const LinkRules& OutputLinkRules();
void PrepareLinkForms();

// The base markup of every element, written through the page's boundary: as
// it stands or sanitized, as the buffers' Writing decides.
class HtmlRenderer : public Renderer {
 public:
  void AutoLink(PageOut& out, std::string_view link, AutoLinkKind kind) override;
  void BlockCode(PageOut& out, std::string_view code, std::string_view info) override;
  void BlockHtml(PageOut& out, std::string_view html) override;
  void BlockQuote(PageOut& out, Written inner) override;
  void CodeSpan(PageOut& out, std::string_view code) override;
  void DocumentFooter(PageOut& out) override;
  void DocumentHeader(PageOut& out) override;
  void DoubleEmphasis(PageOut& out, Written content) override;
  void Emphasis(PageOut& out, Written content) override;
  void Entity(PageOut& out, std::string_view entity) override;
  void FootnoteItem(PageOut& out, std::string_view name, std::string_view text, int flags) override;
  void FootnoteRef(PageOut& out, std::string_view ref, int number) override;
  void Footnotes(PageOut& out, ContentCallback content) override;
  int GetFlags() override;
  void HRule(PageOut& out) override;
  void Header(PageOut& out, ContentCallback content, int level, std::string_view id) override;
  void Image(PageOut& out, std::string_view url, std::string_view title,
             std::string_view alt) override;
  void LineBreak(PageOut& out) override;
  void Link(PageOut& out, std::string_view url, std::string_view title, Written content) override;
  void List(PageOut& out, ContentCallback content, int flags) override;
  void ListItem(PageOut& out, Written content, int flags) override;
  void NormalText(PageOut& out, std::string_view text) override;
  void Paragraph(PageOut& out, ContentCallback content) override;
  void RawHtmlTag(PageOut& out, std::string_view tag) override;
  void StrikeThrough(PageOut& out, Written content) override;
  void Table(PageOut& out, Written header, Written body,
             std::span<const Alignment> columns) override;
  void TableCell(PageOut& out, Written content, Alignment align) override;
  void TableHeaderCell(PageOut& out, Written content, Alignment align) override;
  void TableRow(PageOut& out, Written cells) override;
  void TitleBlock(PageOut& out, std::string_view text) override;
  void TripleEmphasis(PageOut& out, Written content) override;

  // A list item whose content begins with a task box: `box` in place of the
  // bracket pair, then `rest`, the content after it.
  void ItemWithBox(PageOut& out, OwnTag box, Written rest, int flags);

 private:
  // The separating newline: one LF before a block when the buffer already
  // holds something, so blocks stand one blank line apart.
  static void separate(PageOut& out) {
    if (out.Holds()) out.LineFeed();
  }
  void openItem(PageOut& out, int flags);
  // A cell: `plain` is kTd or kTh.
  static void cell(PageOut& out, OwnTag plain, Written content, Alignment align);

  std::string markup_;  // markup being built for the boundary to check
};

}  // namespace inkfold::markdown
