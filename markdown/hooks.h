#pragma once
// The element hooks: the parser hands every element it recognises to one of
// these operations, in document order. Each hook except GetFlags appends to
// the output buffer it is given. Containers (block quotes, list items, table
// cells and rows, emphasis and link content) arrive already rendered.
//
// The parser writes only through hooks. What it and the hooks read back of
// what hooks wrote (a renderer that writes the page sanitized must answer
// these as for the unsanitized render; see HtmlRenderer::Holds and
// TakeItemContent):
//  - whether emphasis and strikethrough content holds anything (the parser
//    counts the elements it handed on for it);
//  - whether a buffer holds anything, for the line feed that separates a
//    block from what comes before it;
//  - a list item's content, which the parser hands on less the line feeds
//    that end it, and whose first bytes the task-list hook reads for a box;
//  - the whole of a heading's content, from which the anchor hook takes the
//    heading's text;
//  - where a top-level block's output began, so that the driver can take
//    it back and render the block again.
// NormalText receives exactly the text the dialect keeps, in document
// order and in one or more runs: without the "!" of an image, the scheme
// letters of a bare URL, the spaces before a line end or the backslash of
// an escape. A hook may therefore write any markup around its text and the
// output stays well formed.
//
// The trust boundary of the page: everything a hook writes is either one of
// the renderers' own tags (OwnTags(), each checked against the output policy
// before the renderers may write the page themselves), text through the
// sanitizer's escape, or author markup through the piece sanitizer; or, in
// the fallback, the whole output goes through the sanitizer afterwards.

#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace inkfold::markdown {

// A borrowed callable `bool(std::string& out)`: renders an element's content
// at the end of `out` and reports whether it did. Valid only during the hook
// call that receives it.
class ContentCallback {
 public:
  template <typename F,
            typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, ContentCallback>>>
  ContentCallback(F&& f)  // NOLINT(runtime/explicit): passed straight to hooks
      : object_(const_cast<void*>(static_cast<const void*>(&f))),
        call_([](void* o, std::string& out) {
          return (*static_cast<std::remove_reference_t<F>*>(o))(out);
        }) {}

  bool operator()(std::string& out) const { return call_(object_, out); }

 private:
  void* object_;
  bool (*call_)(void*, std::string&);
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

  virtual void AutoLink(std::string& out, std::string_view link, AutoLinkKind kind) = 0;
  virtual void BlockCode(std::string& out, std::string_view code, std::string_view info) = 0;
  virtual void BlockHtml(std::string& out, std::string_view html) = 0;
  virtual void BlockQuote(std::string& out, std::string_view inner) = 0;
  virtual void CodeSpan(std::string& out, std::string_view code) = 0;
  virtual void DocumentFooter(std::string& out) = 0;
  virtual void DocumentHeader(std::string& out) = 0;
  virtual void DoubleEmphasis(std::string& out, std::string_view content) = 0;
  virtual void Emphasis(std::string& out, std::string_view content) = 0;
  virtual void Entity(std::string& out, std::string_view entity) = 0;
  virtual void FootnoteItem(std::string& out, std::string_view name, std::string_view text,
                            int flags) = 0;
  virtual void FootnoteRef(std::string& out, std::string_view ref, int number) = 0;
  virtual void Footnotes(std::string& out, ContentCallback content) = 0;
  virtual int GetFlags() = 0;
  virtual void HRule(std::string& out) = 0;
  virtual void Header(std::string& out, ContentCallback content, int level,
                      std::string_view id) = 0;
  virtual void Image(std::string& out, std::string_view url, std::string_view title,
                     std::string_view alt) = 0;
  virtual void LineBreak(std::string& out) = 0;
  virtual void Link(std::string& out, std::string_view url, std::string_view title,
                    std::string_view content) = 0;
  virtual void List(std::string& out, ContentCallback content, int flags) = 0;
  virtual void ListItem(std::string& out, std::string_view content, int flags) = 0;
  virtual void NormalText(std::string& out, std::string_view text) = 0;
  virtual void Paragraph(std::string& out, ContentCallback content) = 0;
  virtual void RawHtmlTag(std::string& out, std::string_view tag) = 0;
  virtual void StrikeThrough(std::string& out, std::string_view content) = 0;
  virtual void Table(std::string& out, std::string_view header, std::string_view body,
                     std::span<const Alignment> columns) = 0;
  virtual void TableCell(std::string& out, std::string_view content, Alignment align) = 0;
  virtual void TableHeaderCell(std::string& out, std::string_view content, Alignment align) = 0;
  virtual void TableRow(std::string& out, std::string_view cells) = 0;
  virtual void TitleBlock(std::string& out, std::string_view text) = 0;
  virtual void TripleEmphasis(std::string& out, std::string_view content) = 0;
};

// Forwards every hook to another renderer, so that a subclass can override
// just the hooks it changes. The target must outlive this object.
class ForwardingRenderer : public Renderer {
 public:
  explicit ForwardingRenderer(Renderer& target) : target_(target) {}

  void AutoLink(std::string& out, std::string_view link, AutoLinkKind kind) override {
    target_.AutoLink(out, link, kind);
  }
  void BlockCode(std::string& out, std::string_view code, std::string_view info) override {
    target_.BlockCode(out, code, info);
  }
  void BlockHtml(std::string& out, std::string_view html) override { target_.BlockHtml(out, html); }
  void BlockQuote(std::string& out, std::string_view inner) override {
    target_.BlockQuote(out, inner);
  }
  void CodeSpan(std::string& out, std::string_view code) override { target_.CodeSpan(out, code); }
  void DocumentFooter(std::string& out) override { target_.DocumentFooter(out); }
  void DocumentHeader(std::string& out) override { target_.DocumentHeader(out); }
  void DoubleEmphasis(std::string& out, std::string_view content) override {
    target_.DoubleEmphasis(out, content);
  }
  void Emphasis(std::string& out, std::string_view content) override {
    target_.Emphasis(out, content);
  }
  void Entity(std::string& out, std::string_view entity) override { target_.Entity(out, entity); }
  void FootnoteItem(std::string& out, std::string_view name, std::string_view text,
                    int flags) override {
    target_.FootnoteItem(out, name, text, flags);
  }
  void FootnoteRef(std::string& out, std::string_view ref, int number) override {
    target_.FootnoteRef(out, ref, number);
  }
  void Footnotes(std::string& out, ContentCallback content) override {
    target_.Footnotes(out, content);
  }
  int GetFlags() override { return target_.GetFlags(); }
  void HRule(std::string& out) override { target_.HRule(out); }
  void Header(std::string& out, ContentCallback content, int level, std::string_view id) override {
    target_.Header(out, content, level, id);
  }
  void Image(std::string& out, std::string_view url, std::string_view title,
             std::string_view alt) override {
    target_.Image(out, url, title, alt);
  }
  void LineBreak(std::string& out) override { target_.LineBreak(out); }
  void Link(std::string& out, std::string_view url, std::string_view title,
            std::string_view content) override {
    target_.Link(out, url, title, content);
  }
  void List(std::string& out, ContentCallback content, int flags) override {
    target_.List(out, content, flags);
  }
  void ListItem(std::string& out, std::string_view content, int flags) override {
    target_.ListItem(out, content, flags);
  }
  void NormalText(std::string& out, std::string_view text) override {
    target_.NormalText(out, text);
  }
  void Paragraph(std::string& out, ContentCallback content) override {
    target_.Paragraph(out, content);
  }
  void RawHtmlTag(std::string& out, std::string_view tag) override { target_.RawHtmlTag(out, tag); }
  void StrikeThrough(std::string& out, std::string_view content) override {
    target_.StrikeThrough(out, content);
  }
  void Table(std::string& out, std::string_view header, std::string_view body,
             std::span<const Alignment> columns) override {
    target_.Table(out, header, body, columns);
  }
  void TableCell(std::string& out, std::string_view content, Alignment align) override {
    target_.TableCell(out, content, align);
  }
  void TableHeaderCell(std::string& out, std::string_view content, Alignment align) override {
    target_.TableHeaderCell(out, content, align);
  }
  void TableRow(std::string& out, std::string_view cells) override { target_.TableRow(out, cells); }
  void TitleBlock(std::string& out, std::string_view text) override {
    target_.TitleBlock(out, text);
  }
  void TripleEmphasis(std::string& out, std::string_view content) override {
    target_.TripleEmphasis(out, content);
  }

 protected:
  Renderer& target() { return target_; }

 private:
  Renderer& target_;
};

}  // namespace inkfold::markdown
