#include "markdown/hooks.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "markdown/html_renderer.h"
#include "markdown/markdown_internal.h"

namespace inkfold::markdown {
namespace {

// Wraps the base markup of every inline hook in "{Name:...}", so that a byte
// the parser took back out of a hook's output, or text given to the wrong
// hook, shows as a broken or misplaced wrapper.
class WrappingRenderer : public ForwardingRenderer {
 public:
  explicit WrappingRenderer(Renderer& base) : ForwardingRenderer(base) {}

  void AutoLink(PageOut& out, std::string_view link, AutoLinkKind kind) override {
    wrap(out, "AutoLink", [&] { target().AutoLink(out, link, kind); });
  }
  void CodeSpan(PageOut& out, std::string_view code) override {
    wrap(out, "CodeSpan", [&] { target().CodeSpan(out, code); });
  }
  void DoubleEmphasis(PageOut& out, Written content) override {
    wrap(out, "Strong", [&] { target().DoubleEmphasis(out, content); });
  }
  void Emphasis(PageOut& out, Written content) override {
    wrap(out, "Em", [&] { target().Emphasis(out, content); });
  }
  void Entity(PageOut& out, std::string_view entity) override {
    wrap(out, "Entity", [&] { target().Entity(out, entity); });
  }
  void Image(PageOut& out, std::string_view url, std::string_view title,
             std::string_view alt) override {
    wrap(out, "Image", [&] { target().Image(out, url, title, alt); });
  }
  void LineBreak(PageOut& out) override {
    wrap(out, "Break", [&] { target().LineBreak(out); });
  }
  void Link(PageOut& out, std::string_view url, std::string_view title, Written content) override {
    wrap(out, "Link", [&] { target().Link(out, url, title, content); });
  }
  void NormalText(PageOut& out, std::string_view text) override {
    wrap(out, "T", [&] { target().NormalText(out, text); });
  }
  void RawHtmlTag(PageOut& out, std::string_view tag) override {
    wrap(out, "Raw", [&] { target().RawHtmlTag(out, tag); });
  }
  void StrikeThrough(PageOut& out, Written content) override {
    wrap(out, "Del", [&] { target().StrikeThrough(out, content); });
  }
  void TripleEmphasis(PageOut& out, Written content) override {
    wrap(out, "StrongEm", [&] { target().TripleEmphasis(out, content); });
  }

 private:
  template <typename F>
  static void wrap(PageOut& out, std::string_view name, F&& write) {
    out.Text("{");
    out.Text(name);
    out.Text(":");
    write();
    out.Text("}");
  }
};

std::string wrapped(std::string_view document) {
  HtmlRenderer base;
  WrappingRenderer wrapping(base);
  return Parse(document, wrapping);
}

TEST(Hooks, EveryHookKeepsWhatItWrote) {
  struct Case {
    std::string_view markdown, html;
  };
  const Case cases[] = {
      // The scheme letters belong to the link, not to the text before it.
      {"see http://example.com/x now\n",
       "<p>{T:see }{AutoLink:<a href=\"http://example.com/x\">http://example.com/x</a>}{T: "
       "now}</p>\n"},
      // The "!" of an image is not text.
      {"a ![alt](i.png) b\n", "<p>{T:a }{Image:<img src=\"i.png\" alt=\"alt\">}{T: b}</p>\n"},
      // Spaces before a line end reach no hook.
      {"one  \ntwo \nthree\n", "<p>{T:one}{Break:<br>\n}{T:two}{T:\nthree}</p>\n"},
      // ... even when a construct that writes nothing stands between.
      {"a  ` `  \nb\n", "<p>{T:a}{Break:<br>\n}{T:b}</p>\n"},
      {"a  ` ` c\n", "<p>{T:a}{T:  }{T: c}</p>\n"},
      // An escaped "!" is text and the link after it stays a link.
      {"\\![x](u)\n", "<p>{T:!}{Link:<a href=\"u\">{T:x}</a>}</p>\n"},
      {"*a* **b** `c` &amp; <b> ~~d~~\n",
       "<p>{Em:<em>{T:a}</em>}{T: }{Strong:<strong>{T:b}</strong>}{T: "
       "}{CodeSpan:<code>c</code>}{T: }"
       "{Entity:&amp;}{T: }{Raw:<b>}{T: }{Del:<del>{T:d}</del>}</p>\n"},
      // Text around a raw anchor's own URL passes through as written.
      {"<a href=\"http://x.y/\">http://x.y/</a> z\n",
       "<p>{Raw:<a href=\"http://x.y/\">}{Raw:http://x.y/</a>}{T: z}</p>\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(wrapped(c.markdown), c.html) << c.markdown;
}

}  // namespace
}  // namespace inkfold::markdown
