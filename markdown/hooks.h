#pragma once
// The element hooks: the parser hands every element it recognises to one of
// these operations, in document order. Each hook except GetFlags appends to
// the output buffer it is given. Containers (block quotes, list items, table
// cells and rows, emphasis and link content) arrive already rendered, as
// the Written bytes of another buffer of the same conversion.
//
// The trust boundary of the page is the type of `out`: a PageOut
// (page_out/page_out.h) takes only the renderers' own tags from one table,
// text through an escape, author markup through the piece sanitizer, and
// content another PageOut of the conversion wrote. A hook cannot put any
// other byte on the page, whatever it does.
//
// The parser writes only through hooks, and line feeds between blocks.
// What it and the hooks read back of what was written (the buffers answer
// these as for the unsanitized render, see PageOut::Holds and Written):
//  - whether emphasis content holds anything (Written::HoldsNothing; the
//    parser also counts the inline elements it handed on for a span);
//  - whether a buffer holds anything, for the line feed that separates a
//    block from what comes before it (PageOut::Holds);
//  - a list item's content, which the parser hands on less the line feeds
//    that end it, and whose first bytes the task-list hook reads for a box
//    (Written::AsItem);
//  - the whole of a heading's content, from which the anchor hook takes the
//    heading's text (it fails the writing where a changed tag could decide
//    that text);
//  - where a top-level block's output began, so that the driver can take
//    it back and render the block again.
// NormalText receives exactly the text the dialect keeps, in document
// order and in one or more runs: without the "!" of an image, the scheme
// letters of a bare URL, the spaces before a line end or the backslash of
// an escape. A hook may therefore write any markup around its text and the
// output stays well formed.

#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "markdown/page_out/page_out.h"

namespace inkfold::markdown {

// A borrowed callable `bool(PageOut& out)`: renders an element's content
// at the end of `out` and reports whether it did. Valid only during the hook
// call that receives it.
class ContentCallback {
 public:
  template <typename F,
            typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, ContentCallback>>>
  ContentCallback(F&& f)  // NOLINT(runtime/explicit): passed straight to hooks
      : object_(const_cast<void*>(static_cast<const void*>(&f))), call_([](void* o, PageOut& out) {
          return (*static_cast<std::remove_reference_t<F>*>(o))(out);
        }) {}

  bool operator()(PageOut& out) const { return call_(object_, out); }

 private:
  void* object_;
  bool (*call_)(void*, PageOut&);
};

enum class AutoLinkKind { kNormal, kEmail };

// List flags, combined as bits.
enum ListFlag : int {
  kListOrdered = 1 << 0,
  kListItemLoose = 1 << 1,  // the item's content is rendered as blocks
  kListItemFirst = 1 << 2,
  kListItemLast = 1 << 3,
  kListDefinition = 1 << 4,  // definition lists: never set here
  kListTerm = 1 << 5,        // definition terms: never set here
};

enum class Alignment { kNone, kLeft, kRight, kCenter };

// The hook interface, in slot order.
class Renderer {
 public:
  virtual ~Renderer() = default;

  virtual void AutoLink(PageOut& out, std::string_view link, AutoLinkKind kind) = 0;
  virtual void BlockCode(PageOut& out, std::string_view code, std::string_view info) = 0;
  virtual void BlockHtml(PageOut& out, std::string_view html) = 0;
  virtual void BlockQuote(PageOut& out, Written inner) = 0;
  virtual void CodeSpan(PageOut& out, std::string_view code) = 0;
  virtual void DocumentFooter(PageOut& out) = 0;
  virtual void DocumentHeader(PageOut& out) = 0;
  virtual void DoubleEmphasis(PageOut& out, Written content) = 0;
  virtual void Emphasis(PageOut& out, Written content) = 0;
  virtual void Entity(PageOut& out, std::string_view entity) = 0;
  virtual void FootnoteItem(PageOut& out, std::string_view name, std::string_view text,
                            int flags) = 0;
  virtual void FootnoteRef(PageOut& out, std::string_view ref, int number) = 0;
  virtual void Footnotes(PageOut& out, ContentCallback content) = 0;
  virtual int GetFlags() = 0;
  virtual void HRule(PageOut& out) = 0;
  virtual void Header(PageOut& out, ContentCallback content, int level, std::string_view id) = 0;
  virtual void Image(PageOut& out, std::string_view url, std::string_view title,
                     std::string_view alt) = 0;
  virtual void LineBreak(PageOut& out) = 0;
  virtual void Link(PageOut& out, std::string_view url, std::string_view title,
                    Written content) = 0;
  virtual void List(PageOut& out, ContentCallback content, int flags) = 0;
  virtual void ListItem(PageOut& out, Written content, int flags) = 0;
  virtual void NormalText(PageOut& out, std::string_view text) = 0;
  virtual void Paragraph(PageOut& out, ContentCallback content) = 0;
  virtual void RawHtmlTag(PageOut& out, std::string_view tag) = 0;
  virtual void StrikeThrough(PageOut& out, Written content) = 0;
  virtual void Table(PageOut& out, Written header, Written body,
                     std::span<const Alignment> columns) = 0;
  virtual void TableCell(PageOut& out, Written content, Alignment align) = 0;
  virtual void TableHeaderCell(PageOut& out, Written content, Alignment align) = 0;
  virtual void TableRow(PageOut& out, Written cells) = 0;
  virtual void TitleBlock(PageOut& out, std::string_view text) = 0;
  virtual void TripleEmphasis(PageOut& out, Written content) = 0;
};

// Forwards every hook to another renderer, so that a subclass can override
// just the hooks it changes. The target must outlive this object.
class ForwardingRenderer : public Renderer {
 public:
  explicit ForwardingRenderer(Renderer& target) : target_(target) {}

  void AutoLink(PageOut& out, std::string_view link, AutoLinkKind kind) override {
    target_.AutoLink(out, link, kind);
  }
  void BlockCode(PageOut& out, std::string_view code, std::string_view info) override {
    target_.BlockCode(out, code, info);
  }
  void BlockHtml(PageOut& out, std::string_view html) override { target_.BlockHtml(out, html); }
  void BlockQuote(PageOut& out, Written inner) override { target_.BlockQuote(out, inner); }
  void CodeSpan(PageOut& out, std::string_view code) override { target_.CodeSpan(out, code); }
  void DocumentFooter(PageOut& out) override { target_.DocumentFooter(out); }
  void DocumentHeader(PageOut& out) override { target_.DocumentHeader(out); }
  void DoubleEmphasis(PageOut& out, Written content) override {
    target_.DoubleEmphasis(out, content);
  }
  void Emphasis(PageOut& out, Written content) override { target_.Emphasis(out, content); }
  void Entity(PageOut& out, std::string_view entity) override { target_.Entity(out, entity); }
  void FootnoteItem(PageOut& out, std::string_view name, std::string_view text,
                    int flags) override {
    target_.FootnoteItem(out, name, text, flags);
  }
  void FootnoteRef(PageOut& out, std::string_view ref, int number) override {
    target_.FootnoteRef(out, ref, number);
  }
  void Footnotes(PageOut& out, ContentCallback content) override {
    target_.Footnotes(out, content);
  }
  int GetFlags() override { return target_.GetFlags(); }
  void HRule(PageOut& out) override { target_.HRule(out); }
  void Header(PageOut& out, ContentCallback content, int level, std::string_view id) override {
    target_.Header(out, content, level, id);
  }
  void Image(PageOut& out, std::string_view url, std::string_view title,
             std::string_view alt) override {
    target_.Image(out, url, title, alt);
  }
  void LineBreak(PageOut& out) override { target_.LineBreak(out); }
  void Link(PageOut& out, std::string_view url, std::string_view title, Written content) override {
    target_.Link(out, url, title, content);
  }
  void List(PageOut& out, ContentCallback content, int flags) override {
    target_.List(out, content, flags);
  }
  void ListItem(PageOut& out, Written content, int flags) override {
    target_.ListItem(out, content, flags);
  }
  void NormalText(PageOut& out, std::string_view text) override { target_.NormalText(out, text); }
  void Paragraph(PageOut& out, ContentCallback content) override {
    target_.Paragraph(out, content);
  }
  void RawHtmlTag(PageOut& out, std::string_view tag) override { target_.RawHtmlTag(out, tag); }
  void StrikeThrough(PageOut& out, Written content) override {
    target_.StrikeThrough(out, content);
  }
  void Table(PageOut& out, Written header, Written body,
             std::span<const Alignment> columns) override {
    target_.Table(out, header, body, columns);
  }
  void TableCell(PageOut& out, Written content, Alignment align) override {
    target_.TableCell(out, content, align);
  }
  void TableHeaderCell(PageOut& out, Written content, Alignment align) override {
    target_.TableHeaderCell(out, content, align);
  }
  void TableRow(PageOut& out, Written cells) override { target_.TableRow(out, cells); }
  void TitleBlock(PageOut& out, std::string_view text) override { target_.TitleBlock(out, text); }
  void TripleEmphasis(PageOut& out, Written content) override {
    target_.TripleEmphasis(out, content);
  }

 protected:
  Renderer& target() { return target_; }

 private:
  Renderer& target_;
};

}  // namespace inkfold::markdown
