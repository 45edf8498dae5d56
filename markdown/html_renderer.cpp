#include "markdown/html_renderer.h"

#include <re2/re2.h>

#include <array>
#include <vector>

#include "lib/html/sanitizer.h"
#include "lib/text/escape.h"
#include "markdown/highlight/token_kind.h"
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

std::string_view openCell(bool header, Alignment align) {
  switch (align) {
    case Alignment::kLeft:
      return header ? "<th align=\"left\">" : "<td align=\"left\">";
    case Alignment::kRight:
      return header ? "<th align=\"right\">" : "<td align=\"right\">";
    case Alignment::kCenter:
      return header ? "<th align=\"center\">" : "<td align=\"center\">";
    case Alignment::kNone:
      break;
  }
  return header ? "<th>" : "<td>";
}

// The text an autolink shows: an e-mail address written as a URI shows
// without its scheme.
std::string_view autoLinkText(std::string_view link) {
  if (link.starts_with("mailto://")) return link.substr(9);
  if (link.starts_with("mailto:")) return link.substr(7);
  return link;
}

// Whether a URL's bytes come through the renderers' escaping, the
// tokenizer and the sanitizer's escaping as they are: printable ASCII
// other than & < > " '.
bool isPlainUrl(std::string_view url) {
  if (url.empty()) return false;
  for (const char c : url) {
    if (c <= ' ' || c >= 0x7F || c == '&' || c == '<' || c == '>' || c == '"' || c == '\'')
      return false;
  }
  return true;
}

// Whether an anchor name is ASCII letters, digits and hyphens only.
bool isPlainName(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

void appendAnchorTag(std::string& out, std::string_view name) {
  out.append("<a name=\"");
  out.append(name);
  out.append("\" class=\"anchor\" href=\"#");
  out.append(name);
  out.append("\" rel=\"nofollow\" aria-hidden=\"true\">");
}

// What the output policy makes of the renderers' links, found once on one
// of each: whether a heading's anchor comes out as written, and a link that
// has only an href gains rel="nofollow" and nothing else, for every name and
// URL that the rules of "a" keep as they stand. The sanitizer's outcome for
// such a tag depends only on which rule each attribute passes and on the
// values, which then come out unchanged.
struct LinkForms {
  const html::ElementRules* a = nullptr;
  bool anchors = false;
  bool links = false;
};

const LinkForms& linkForms() {
  static const LinkForms forms = [] {
    LinkForms f;
    const html::Policy& policy = OutputPolicy();
    f.a = policy.FindElement("a");
    if (f.a == nullptr) return f;
    std::string scratch;
    std::string anchor;
    appendAnchorTag(anchor, "x");
    std::string out;
    f.anchors = policy.KeepsAsItStands(*f.a, "name", "x", scratch) &&
                policy.KeepsAsItStands(*f.a, "href", "#x", scratch) &&
                html::PieceSanitizer(policy, nullptr).Append(anchor, out) && out == anchor;
    out.clear();
    constexpr std::string_view kUrl = "https://example.com/";
    f.links =
        policy.KeepsAsItStands(*f.a, "href", kUrl, scratch) &&
        html::PieceSanitizer(policy, nullptr).Append("<a href=\"https://example.com/\">", out) &&
        out == "<a href=\"https://example.com/\" rel=\"nofollow\">";
    return f;
  }();
  return forms;
}

}  // namespace

void PrepareLinkForms() { linkForms(); }

std::span<const std::string_view> OwnTags() {
  static const std::vector<std::string_view>* const kTags = [] {
    auto* tags = new std::vector<std::string_view>{
        // The base markup.
        "<p>", "</p>", "<h1>", "</h1>", "<h2>", "</h2>", "<h3>", "</h3>", "<h4>", "</h4>", "<h5>",
        "</h5>", "<h6>", "</h6>", "<ul>", "</ul>", "<ol>", "</ol>", "<li>", "</li>", "<em>",
        "</em>", "<strong>", "</strong>", "<del>", "</del>", "<code>", "</code>", "<pre>", "</pre>",
        "<blockquote>", "</blockquote>", "<hr>", "<br>", "</a>", "<table>", "</table>", "<thead>",
        "</thead>", "<tbody>", "</tbody>", "<tr>", "</tr>", "<th>", "</th>", "<td>", "</td>",
        "<th align=\"left\">", "<th align=\"right\">", "<th align=\"center\">",
        "<td align=\"left\">", "<td align=\"right\">", "<td align=\"center\">",
        // The page hooks: the anchor's icon, the task boxes, the code container.
        "<span class=\"octicon octicon-link\">", "</span>", "</div>",
        "<input type=\"checkbox\" disabled=\"\">",
        "<input type=\"checkbox\" checked=\"\" disabled=\"\">",
        // The diff highlighter's spans.
        "<span class=\"gu input-block\">", "<span class=\"gh input-block\">",
        "<span class=\"gd input-block\">", "<span class=\"gi input-block\">", "<span class=\"x\">"};
    // The source highlighters' spans.
    for (const highlight::ClassSet* classes : {&highlight::kGoClasses, &highlight::kGenericClasses})
      for (const std::string_view tag : classes->open_tags)
        if (!tag.empty()) tags->push_back(tag);
    return tags;
  }();
  return *kTags;
}

void AppendHtmlEscaped(std::string& out, std::string_view text) {
  static constexpr text::EscapeTable kEscapes = text::MakeEscapeTable({
      {'&', "&amp;"},
      {'<', "&lt;"},
      {'>', "&gt;"},
      {'"', "&quot;"},
  });
  text::AppendEscaped<'&', '<', '>', '"'>(out, text, kEscapes);
}

void AppendFinalEscaped(std::string& out, std::string_view text) {
  static constexpr text::EscapeTable kEscapes = text::MakeEscapeTable({
      {'&', "&amp;"},
      {'<', "&lt;"},
      {'>', "&gt;"},
      {'"', "&#34;"},
      {'\'', "&#39;"},
  });
  text::AppendEscaped<'&', '<', '>', '"', '\''>(out, text, kEscapes);
}

void HtmlRenderer::AppendText(std::string& out, std::string_view text) const {
  if (pieces_ != nullptr) {
    AppendFinalEscaped(out, text);
  } else {
    AppendHtmlEscaped(out, text);
  }
}

void HtmlRenderer::AppendMarkup(std::string& out, std::string_view markup, Piece kind) {
  if (pieces_ == nullptr) {
    out.append(markup);
    return;
  }
  const std::size_t mark = out.size();
  if (!pieces_->Append(markup, out)) {
    failed_ = true;
    return;
  }
  const std::string_view written = std::string_view(out).substr(mark);
  if (written == markup) return;
  if (kind != Piece::kEntity) ++changed_tags_;
  // The hooks read back of a buffer whether it holds anything, whether it
  // begins with a task box and where the line feeds that end it begin. The
  // unsanitized markup is never empty, begins with "<" or "&" and does not
  // end in a line feed: what came out in its place is noted where it can
  // change those answers, among the first bytes, or empty or ending in a
  // line feed.
  if (&out == top_) return;
  const bool at_start = mark < kTaskMarkerBytes;
  const bool ends_line = written.empty() || written.back() == '\n';
  if (!at_start && !ends_line) return;
  Note& note = noteFor(out);
  note.changed_start = note.changed_start || at_start;
  if (ends_line) note.kept_end = out.size();
}

const HtmlRenderer::Note* HtmlRenderer::noteOf(std::string_view content) const {
  for (const Note& note : notes_)
    if (note.buffer->data() == content.data()) return &note;
  return nullptr;
}

HtmlRenderer::Note& HtmlRenderer::noteFor(const std::string& out) {
  for (Note& note : notes_)
    if (note.buffer == &out) return note;
  return notes_.emplace_back(Note{&out});
}

bool HtmlRenderer::Holds(const std::string& out) const {
  // Author markup that came out empty left a note; the page's buffer holds
  // what was taken from it.
  return !out.empty() || (page_taken_ && &out == top_) ||
         (!notes_.empty() && noteOf(out) != nullptr);
}

bool HtmlRenderer::holdsNothing(std::string_view content) const {
  return content.empty() && (notes_.empty() || noteOf(content) == nullptr);
}

void HtmlRenderer::consume(std::string_view content) {
  if (notes_.empty()) return;
  for (std::size_t i = 0; i < notes_.size(); ++i) {
    if (notes_[i].buffer->data() != content.data()) continue;
    notes_[i] = notes_.back();
    notes_.pop_back();
    return;
  }
}

HtmlRenderer::ItemContent HtmlRenderer::TakeItemContent(std::string_view content) {
  ItemContent item{content};
  if (notes_.empty()) return item;
  const Note* note = noteOf(content);
  if (note == nullptr) return item;
  item.as_written = !note->changed_start;
  if (note->kept_end > content.size() && note->kept_end <= note->buffer->size())
    item.content = {content.data(), note->kept_end};
  consume(content);
  return item;
}

void HtmlRenderer::StopSanitizing() {
  pieces_ = nullptr;
  failed_ = false;
  notes_.clear();
}

void HtmlRenderer::appendLinkStart(std::string& out, std::string_view scheme,
                                   std::string_view url) {
  const LinkForms& forms = linkForms();
  if (forms.links && isPlainUrl(url)) {
    href_.assign(scheme).append(url);
    // The same URL again (a list of links to one place, say) is not checked again.
    if (href_ != last_href_) {
      last_href_ = href_;
      last_href_kept_ = OutputPolicy().KeepsAsItStands(*forms.a, "href", href_, scratch_);
    }
    if (last_href_kept_) {
      out.append("<a href=\"").append(href_).append("\" rel=\"nofollow\">");
      return;
    }
  }
  markup_.clear();
  linkTag(markup_, scheme, url, "");
  AppendMarkup(out, markup_);
}

void HtmlRenderer::linkTag(std::string& out, std::string_view scheme, std::string_view url,
                           std::string_view title) const {
  out.append("<a href=\"");
  out.append(scheme);
  AppendHtmlEscaped(out, url);
  if (!title.empty()) {
    out.append("\" title=\"");
    AppendHtmlEscaped(out, title);
  }
  out.append("\">");
}

void HtmlRenderer::AppendAnchor(std::string& out, std::string_view name) {
  if (pieces_ == nullptr) return appendAnchorTag(out, name);
  const LinkForms& forms = linkForms();
  if (forms.anchors && isPlainName(name)) {
    href_.assign("#").append(name);
    if (OutputPolicy().KeepsAsItStands(*forms.a, "name", name, scratch_) &&
        OutputPolicy().KeepsAsItStands(*forms.a, "href", href_, scratch_)) {
      appendAnchorTag(out, name);
      return;
    }
  }
  markup_.clear();
  appendAnchorTag(markup_, name);
  AppendMarkup(out, markup_);
}

void HtmlRenderer::AutoLink(std::string& out, std::string_view link, AutoLinkKind kind) {
  if (pieces_ == nullptr) return autoLink(out, link, kind);
  if (link.find('&') != std::string_view::npos) {
    // References kept as they stand: the whole link is walked.
    markup_.clear();
    autoLink(markup_, link, kind);
    AppendMarkup(out, markup_);
    return;
  }
  appendLinkStart(out, kind == AutoLinkKind::kEmail ? "mailto:" : "", link);
  AppendFinalEscaped(out, autoLinkText(link));
  out.append("</a>");
}

void HtmlRenderer::autoLink(std::string& out, std::string_view link, AutoLinkKind kind) const {
  out.append("<a href=\"");
  if (kind == AutoLinkKind::kEmail) out.append("mailto:");
  appendEscapedKeepingEntities(out, link);
  out.append("\">");
  if (const std::string_view text = autoLinkText(link); text.size() < link.size()) {
    AppendHtmlEscaped(out, text);
  } else {
    appendEscapedKeepingEntities(out, link);
  }
  out.append("</a>");
}

void HtmlRenderer::BlockCode(std::string& out, std::string_view code, std::string_view info) {
  if (pieces_ == nullptr) return blockCode(out, code, info);
  separate(out);
  markup_.clear();
  blockCode(markup_, code, info);
  AppendMarkup(out, markup_);
}

void HtmlRenderer::blockCode(std::string& out, std::string_view code, std::string_view info) const {
  separate(out);
  const std::string_view word = info.substr(0, info.find_first_of(" \t"));
  if (word.empty() || word == ".") {
    out.append("<pre><code>");
  } else {
    out.append("<pre><code class=\"language-");
    AppendHtmlEscaped(out, word);
    out.append("\">");
  }
  AppendHtmlEscaped(out, code);
  out.append("</code></pre>\n");
}

void HtmlRenderer::BlockHtml(std::string& out, std::string_view html) {
  separate(out);
  AppendMarkup(out, html, Piece::kRaw);
  out.push_back('\n');
}

void HtmlRenderer::BlockQuote(std::string& out, std::string_view inner) {
  consume(inner);
  separate(out);
  out.append("<blockquote>\n");
  out.append(inner);
  out.append("</blockquote>\n");
}

void HtmlRenderer::CodeSpan(std::string& out, std::string_view code) {
  out.append("<code>");
  AppendText(out, code);
  out.append("</code>");
}

void HtmlRenderer::DocumentFooter(std::string&) {}
void HtmlRenderer::DocumentHeader(std::string& out) {
  top_ = &out;
  notes_.clear();
}

void HtmlRenderer::DoubleEmphasis(std::string& out, std::string_view content) {
  consume(content);
  out.append("<strong>");
  out.append(content);
  out.append("</strong>");
}

void HtmlRenderer::Emphasis(std::string& out, std::string_view content) {
  if (holdsNothing(content)) return;
  consume(content);
  out.append("<em>");
  out.append(content);
  out.append("</em>");
}

void HtmlRenderer::Entity(std::string& out, std::string_view entity) {
  AppendMarkup(out, entity, Piece::kEntity);
}

// Footnotes are off: the parser never calls these three.
void HtmlRenderer::FootnoteItem(std::string&, std::string_view, std::string_view, int) {}
void HtmlRenderer::FootnoteRef(std::string&, std::string_view, int) {}
void HtmlRenderer::Footnotes(std::string&, ContentCallback) {}

int HtmlRenderer::GetFlags() { return 0; }

void HtmlRenderer::HRule(std::string& out) {
  separate(out);
  out.append("<hr>\n");
}

void HtmlRenderer::Header(std::string& out, ContentCallback content, int level, std::string_view) {
  const std::size_t mark = out.size();
  separate(out);
  const char digit = static_cast<char>('0' + level);
  out.append("<h");
  out.push_back(digit);
  out.push_back('>');
  if (!content(out)) {
    out.resize(mark);
    return;
  }
  out.append("</h");
  out.push_back(digit);
  out.append(">\n");
}

void HtmlRenderer::Image(std::string& out, std::string_view url, std::string_view title,
                         std::string_view alt) {
  if (pieces_ == nullptr) return image(out, url, title, alt);
  markup_.clear();
  image(markup_, url, title, alt);
  AppendMarkup(out, markup_);
}

void HtmlRenderer::image(std::string& out, std::string_view url, std::string_view title,
                         std::string_view alt) const {
  out.append("<img src=\"");
  AppendHtmlEscaped(out, url);
  out.append("\" alt=\"");
  AppendHtmlEscaped(out, alt);
  if (!title.empty()) {
    out.append("\" title=\"");
    AppendHtmlEscaped(out, title);
  }
  out.append("\">");
}

void HtmlRenderer::LineBreak(std::string& out) { out.append("<br>\n"); }

void HtmlRenderer::Link(std::string& out, std::string_view url, std::string_view title,
                        std::string_view content) {
  consume(content);
  if (pieces_ == nullptr) {
    linkTag(out, "", url, title);
  } else if (title.empty()) {
    appendLinkStart(out, "", url);
  } else {
    markup_.clear();
    linkTag(markup_, "", url, title);
    AppendMarkup(out, markup_);
  }
  out.append(content);
  out.append("</a>");
}

void HtmlRenderer::List(std::string& out, ContentCallback content, int flags) {
  const std::size_t mark = out.size();
  separate(out);
  const bool ordered = (flags & kListOrdered) != 0;
  out.append(ordered ? "<ol>" : "<ul>");
  if (!content(out)) {
    out.resize(mark);
    return;
  }
  out.append(ordered ? "</ol>\n" : "</ul>\n");
}

void HtmlRenderer::ListItem(std::string& out, std::string_view content, int flags) {
  consume(content);
  if ((flags & (kListItemLoose | kListItemFirst)) != 0) separate(out);
  out.append("<li>");
  out.append(content);
  out.append("</li>\n");
}

void HtmlRenderer::NormalText(std::string& out, std::string_view text) { AppendText(out, text); }

void HtmlRenderer::Paragraph(std::string& out, ContentCallback content) {
  const std::size_t mark = out.size();
  separate(out);
  out.append("<p>");
  if (!content(out)) {
    out.resize(mark);
    return;
  }
  out.append("</p>\n");
}

void HtmlRenderer::RawHtmlTag(std::string& out, std::string_view tag) {
  AppendMarkup(out, tag, Piece::kRaw);
}

void HtmlRenderer::StrikeThrough(std::string& out, std::string_view content) {
  consume(content);
  out.append("<del>");
  out.append(content);
  out.append("</del>");
}

void HtmlRenderer::Table(std::string& out, std::string_view header, std::string_view body,
                         std::span<const Alignment>) {
  separate(out);
  out.append("<table>\n<thead>\n");
  out.append(header);
  out.append("</thead>\n\n<tbody>\n");
  out.append(body);
  out.append("</tbody>\n</table>\n");
}

void HtmlRenderer::TableCell(std::string& out, std::string_view content, Alignment align) {
  consume(content);
  separate(out);
  out.append(openCell(false, align));
  out.append(content);
  out.append("</td>");
}

void HtmlRenderer::TableHeaderCell(std::string& out, std::string_view content, Alignment align) {
  consume(content);
  separate(out);
  out.append(openCell(true, align));
  out.append(content);
  out.append("</th>");
}

void HtmlRenderer::TableRow(std::string& out, std::string_view cells) {
  consume(cells);
  separate(out);
  out.append("<tr>\n");
  out.append(cells);
  out.append("\n</tr>\n");
}

// Title blocks are off: never called.
void HtmlRenderer::TitleBlock(std::string&, std::string_view) {}

void HtmlRenderer::TripleEmphasis(std::string& out, std::string_view content) {
  consume(content);
  out.append("<strong><em>");
  out.append(content);
  out.append("</em></strong>");
}

}  // namespace inkfold::markdown
