#include "markdown/html_renderer.h"

#include <re2/re2.h>

#include <optional>

#include "lib/html/sanitizer.h"
#include "markdown/output_policy.h"
#include "markdown/static_tables.h"

namespace inkfold::markdown {
namespace {

// Runs of "&" plus 2 to 5 lower-case letters plus ";" are taken for
// character references and written as they stand; the rest is escaped.
void appendEscapedKeepingEntities(std::string& out, std::string_view link) {
  re2::StringPiece rest(link.data(), link.size());
  re2::StringPiece match;
  while (!rest.empty()) {
    re2::StringPiece before = rest;
    if (!RE2::FindAndConsume(&rest, detail::EntityRunPattern(), &match)) break;
    AppendHtmlEscaped(out, std::string_view(before.data(), match.data() - before.data()));
    out.append(match.data(), match.size());
  }
  AppendHtmlEscaped(out, std::string_view(rest.data(), rest.size()));
}

// A cell's start tag: plain, then left, right and center aligned.
OwnTag cellTag(OwnTag plain, Alignment align) {
  switch (align) {
    case Alignment::kLeft:
      return OwnTagAfter(plain, 1);
    case Alignment::kRight:
      return OwnTagAfter(plain, 2);
    case Alignment::kCenter:
      return OwnTagAfter(plain, 3);
    case Alignment::kNone:
      break;
  }
  return plain;
}

// Whether appendEscapedKeepingEntities() finds a reference to keep in
// `link`: "&", 2 to 5 lower-case letters, ";".
bool holdsEntityRun(std::string_view link) {
  for (std::size_t at = link.find('&'); at != std::string_view::npos; at = link.find('&', at + 1)) {
    std::size_t end = at + 1;
    while (end < link.size() && end - at <= 5 && link[end] >= 'a' && link[end] <= 'z') ++end;
    if (end - at >= 3 && end < link.size() && link[end] == ';') return true;
  }
  return false;
}

// The text an autolink shows: an e-mail address written as a URI shows
// without its scheme.
std::string_view autoLinkText(std::string_view link) {
  if (link.starts_with("mailto://")) return link.substr(9);
  if (link.starts_with("mailto:")) return link.substr(7);
  return link;
}

// What the output policy makes of the renderers' links, found once on one
// of each: whether a heading's anchor comes out as written, and a link that
// has only an href gains rel="nofollow" and nothing else, for every name and
// URL that the rules of "a" keep as they stand. The sanitizer's outcome for
// such a tag depends only on which rule each attribute passes and on the
// values, which then come out unchanged.
LinkRules findLinkRules() {
  LinkRules f;
  const html::Policy& policy = OutputPolicy();
  f.policy = &policy;
  f.a = policy.FindElement("a");
  f.img = policy.FindElement("img");
  f.div = policy.FindElement("div");
  // Whether the policy makes `written` of `tag`.
  const auto comesOut = [&policy](std::string_view tag, std::string_view written) {
    std::string out;
    return html::PieceSanitizer(policy, nullptr).Append(tag, out) && out == written;
  };
  std::string scratch;
  if (f.a != nullptr) {
    std::string anchor;
    AppendAnchorTag(anchor, "x");
    f.anchors = policy.KeepsAsItStands(*f.a, "name", "x", scratch) &&
                policy.KeepsAsItStands(*f.a, "href", "#x", scratch) && comesOut(anchor, anchor);
    // The name's rule is one class of characters that holds all of a plain
    // name's, and the link's is the link check, whose answer for "#" and
    // such a name is the same for every name.
    const auto name = f.a->attributes.find("name");
    const auto href = f.a->attributes.find("href");
    const html::LazyPattern* const name_pattern =
        name != f.a->attributes.end() ? name->second.pattern : nullptr;
    f.plain_anchor_names = f.anchors && name_pattern != nullptr && name_pattern->IsAsciiClass() &&
                           name_pattern->MatchAscii("abcdefghijklmnopqrstuvwxyz0123456789-") ==
                               std::optional<bool>(true) &&
                           href != f.a->attributes.end() && href->second.link;
    f.links = policy.KeepsAsItStands(*f.a, "href", "https://example.com/", scratch) &&
              comesOut("<a href=\"https://example.com/\">",
                       "<a href=\"https://example.com/\" rel=\"nofollow\">");
    f.titled_links = f.links && comesOut("<a href=\"https://example.com/\" title=\"t\">",
                                         "<a href=\"https://example.com/\" title=\"t\" "
                                         "rel=\"nofollow\">");
  }
  if (f.img != nullptr) {
    constexpr std::string_view kImage = "<img src=\"https://example.com/i.png\" alt=\"a\">";
    constexpr std::string_view kTitled =
        "<img src=\"https://example.com/i.png\" alt=\"a\" title=\"t\">";
    f.images = comesOut(kImage, kImage) && comesOut(kTitled, kTitled);
  }
  // Values holding the bytes the escapes replace (the URL all of them, the
  // texts what the policy keeps in them): the sanitizer reads back what the
  // renderers' escape wrote and writes it with its own, exactly as the
  // writer's own forms of the kept tags do.
  if (f.titled_links && f.images) {
    constexpr std::string_view kUrl = "https://example.com/?a=1&b='<\">'";
    constexpr std::string_view kText = "it's";
    std::string link, link_out, image, image_out;
    AppendLinkTag(link, "", kUrl, kText);
    AppendKeptLinkTag(link_out, kUrl, kText);
    AppendImageTag(image, kUrl, kText, kText);
    AppendKeptImageTag(image_out, kUrl, kText, kText);
    f.escaped_values = policy.KeepsAsItStands(*f.a, "href", kUrl, scratch) &&
                       comesOut(link, link_out) && comesOut(image, image_out);
  }
  if (f.div != nullptr) {
    constexpr std::string_view kDiv = "<div class=\"highlight highlight-go\">";
    f.classed_divs = comesOut(kDiv, kDiv);
  }
  return f;
}

}  // namespace

const LinkRules& OutputLinkRules() {
  static const LinkRules rules = findLinkRules();
  return rules;
}

void PrepareLinkForms() { OutputLinkRules(); }

std::span<const std::string_view> OwnTags() { return kOwnTags; }

void HtmlRenderer::AutoLink(PageOut& out, std::string_view link, AutoLinkKind kind) {
  const std::string_view scheme = kind == AutoLinkKind::kEmail ? "mailto:" : "";
  if (!holdsEntityRun(link)) {
    // Nothing to keep as a reference: the link's tag, its text, its end.
    out.LinkStart(scheme, link, "");
    out.Text(autoLinkText(link));
    out.Tag(OwnTag::kAEnd);
    return;
  }
  // References kept as they stand: the whole link is author markup.
  markup_.clear();
  markup_.append("<a href=\"");
  markup_.append(scheme);
  appendEscapedKeepingEntities(markup_, link);
  markup_.append("\">");
  if (const std::string_view text = autoLinkText(link); text.size() < link.size()) {
    AppendHtmlEscaped(markup_, text);
  } else {
    appendEscapedKeepingEntities(markup_, link);
  }
  markup_.append("</a>");
  out.Markup(markup_);
}

void HtmlRenderer::BlockCode(PageOut& out, std::string_view code, std::string_view info) {
  separate(out);
  const std::string_view word = info.substr(0, info.find_first_of(" \t"));
  if (word.empty() || word == ".") {
    out.Tag(OwnTag::kPre);
    out.Tag(OwnTag::kCode);
  } else {
    markup_.assign("<pre><code class=\"language-");
    AppendHtmlEscaped(markup_, word);
    markup_.append("\">");
    out.Markup(markup_);
  }
  out.Text(code);
  out.Tag(OwnTag::kCodeEnd);
  out.Tag(OwnTag::kPreEnd);
  out.LineFeed();
}

void HtmlRenderer::BlockHtml(PageOut& out, std::string_view html) {
  separate(out);
  out.Markup(html, Piece::kRaw);
  out.LineFeed();
}

void HtmlRenderer::BlockQuote(PageOut& out, Written inner) {
  separate(out);
  out.Tag(OwnTag::kBlockquote);
  out.LineFeed();
  out.Content(inner);
  out.Tag(OwnTag::kBlockquoteEnd);
  out.LineFeed();
}

void HtmlRenderer::CodeSpan(PageOut& out, std::string_view code) {
  out.Tag(OwnTag::kCode);
  out.Text(code);
  out.Tag(OwnTag::kCodeEnd);
}

void HtmlRenderer::DocumentFooter(PageOut&) {}
void HtmlRenderer::DocumentHeader(PageOut&) {}

void HtmlRenderer::DoubleEmphasis(PageOut& out, Written content) {
  out.Tag(OwnTag::kStrong);
  out.Content(content);
  out.Tag(OwnTag::kStrongEnd);
}

void HtmlRenderer::Emphasis(PageOut& out, Written content) {
  if (content.HoldsNothing()) return;
  out.Tag(OwnTag::kEm);
  out.Content(content);
  out.Tag(OwnTag::kEmEnd);
}

void HtmlRenderer::Entity(PageOut& out, std::string_view entity) {
  out.Markup(entity, Piece::kEntity);
}

// Footnotes are off: the parser never calls these three.
void HtmlRenderer::FootnoteItem(PageOut&, std::string_view, std::string_view, int) {}
void HtmlRenderer::FootnoteRef(PageOut&, std::string_view, int) {}
void HtmlRenderer::Footnotes(PageOut&, ContentCallback) {}

int HtmlRenderer::GetFlags() { return 0; }

void HtmlRenderer::HRule(PageOut& out) {
  separate(out);
  out.Tag(OwnTag::kHr);
  out.LineFeed();
}

void HtmlRenderer::Header(PageOut& out, ContentCallback content, int level, std::string_view) {
  const std::size_t mark = out.size();
  separate(out);
  const auto index = static_cast<std::size_t>(level - 1);
  out.Tag(OwnTagAfter(OwnTag::kH1, index));
  if (!content(out)) {
    out.Truncate(mark);
    return;
  }
  out.Tag(OwnTagAfter(OwnTag::kH1End, index));
  out.LineFeed();
}

void HtmlRenderer::Image(PageOut& out, std::string_view url, std::string_view title,
                         std::string_view alt) {
  out.Image(url, title, alt);
}

void HtmlRenderer::LineBreak(PageOut& out) {
  out.Tag(OwnTag::kBr);
  out.LineFeed();
}

void HtmlRenderer::Link(PageOut& out, std::string_view url, std::string_view title,
                        Written content) {
  out.LinkStart("", url, title);
  out.Content(content);
  out.Tag(OwnTag::kAEnd);
}

void HtmlRenderer::List(PageOut& out, ContentCallback content, int flags) {
  const std::size_t mark = out.size();
  separate(out);
  const bool ordered = (flags & kListOrdered) != 0;
  out.Tag(ordered ? OwnTag::kOl : OwnTag::kUl);
  if (!content(out)) {
    out.Truncate(mark);
    return;
  }
  out.Tag(ordered ? OwnTag::kOlEnd : OwnTag::kUlEnd);
  out.LineFeed();
}

void HtmlRenderer::openItem(PageOut& out, int flags) {
  if ((flags & (kListItemLoose | kListItemFirst)) != 0) separate(out);
  out.Tag(OwnTag::kLi);
}

void HtmlRenderer::ListItem(PageOut& out, Written content, int flags) {
  openItem(out, flags);
  out.Content(content);
  out.Tag(OwnTag::kLiEnd);
  out.LineFeed();
}

void HtmlRenderer::ItemWithBox(PageOut& out, OwnTag box, Written rest, int flags) {
  openItem(out, flags);
  out.Tag(box);
  out.Content(rest);
  out.Tag(OwnTag::kLiEnd);
  out.LineFeed();
}

void HtmlRenderer::NormalText(PageOut& out, std::string_view text) { out.Text(text); }

void HtmlRenderer::Paragraph(PageOut& out, ContentCallback content) {
  const std::size_t mark = out.size();
  separate(out);
  out.Tag(OwnTag::kP);
  if (!content(out)) {
    out.Truncate(mark);
    return;
  }
  out.Tag(OwnTag::kPEnd);
  out.LineFeed();
}

void HtmlRenderer::RawHtmlTag(PageOut& out, std::string_view tag) { out.Markup(tag, Piece::kRaw); }

void HtmlRenderer::StrikeThrough(PageOut& out, Written content) {
  out.Tag(OwnTag::kDel);
  out.Content(content);
  out.Tag(OwnTag::kDelEnd);
}

void HtmlRenderer::Table(PageOut& out, Written header, Written body, std::span<const Alignment>) {
  separate(out);
  out.Tag(OwnTag::kTable);
  out.LineFeed();
  out.Tag(OwnTag::kThead);
  out.LineFeed();
  out.Content(header);
  out.Tag(OwnTag::kTheadEnd);
  out.LineFeed();
  out.LineFeed();
  out.Tag(OwnTag::kTbody);
  out.LineFeed();
  out.Content(body);
  out.Tag(OwnTag::kTbodyEnd);
  out.LineFeed();
  out.Tag(OwnTag::kTableEnd);
  out.LineFeed();
}

void HtmlRenderer::cell(PageOut& out, OwnTag plain, Written content, Alignment align) {
  separate(out);
  out.Tag(cellTag(plain, align));
  out.Content(content);
  out.Tag(OwnTagAfter(plain, 4));  // its end tag, after the aligned forms
}

void HtmlRenderer::TableCell(PageOut& out, Written content, Alignment align) {
  cell(out, OwnTag::kTd, content, align);
}

void HtmlRenderer::TableHeaderCell(PageOut& out, Written content, Alignment align) {
  cell(out, OwnTag::kTh, content, align);
}

void HtmlRenderer::TableRow(PageOut& out, Written cells) {
  separate(out);
  out.Tag(OwnTag::kTr);
  out.LineFeed();
  out.Content(cells);
  out.LineFeed();
  out.Tag(OwnTag::kTrEnd);
  out.LineFeed();
}

// Title blocks are off: never called.
void HtmlRenderer::TitleBlock(PageOut&, std::string_view) {}

void HtmlRenderer::TripleEmphasis(PageOut& out, Written content) {
  out.Tag(OwnTag::kStrong);
  out.Tag(OwnTag::kEm);
  out.Content(content);
  out.Tag(OwnTag::kEmEnd);
  out.Tag(OwnTag::kStrongEnd);
}

}  // namespace inkfold::markdown
