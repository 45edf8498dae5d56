#pragma once
// The base renderer: the HTML markup of every element with all renderer
// options off. Raw HTML passes through, links are not filtered, void
// elements are written in HTML form ("<hr>", "<br>").

#include <span>
#include <string>
#include <string_view>

#include "markdown/hooks.h"

namespace inkfold::markdown {

// Appends `text` with exactly four bytes replaced: '&' "&amp;", '<' "&lt;",
// '>' "&gt;", '"' "&quot;".
void AppendHtmlEscaped(std::string& out, std::string_view text);

// The fixed tags that the renderers of a page (this one, the page hooks and
// the highlighters) write with no author text in them, for the sanitizer to
// take as they stand where its policy would write them unchanged.
std::span<const std::string_view> OwnTags();

class HtmlRenderer : public Renderer {
 public:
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
};

}  // namespace inkfold::markdown
