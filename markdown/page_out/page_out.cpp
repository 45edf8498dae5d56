#include "markdown/page_out/page_out.h"

#include <cstdio>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "lib/html/policy.h"
#include "lib/html/sanitizer.h"

namespace inkfold::markdown {
namespace {

// Whether every byte of `s` lies in [low, 0x7E], sixteen bytes at a time;
// and, unless `kSpecials`, none is & < > " '.
template <bool kSpecials>
bool printableBytes(std::string_view s, char low) {
  const char* const p = s.data();
  const std::size_t n = s.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  if (n >= 16) {
    // (Signed: bytes from 0x80 on are below `low`.)
    const auto bad = [p, low](std::size_t at) {
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
      __m128i ok = _mm_and_si128(_mm_cmpgt_epi8(b, _mm_set1_epi8(static_cast<char>(low - 1))),
                                 _mm_cmplt_epi8(b, _mm_set1_epi8(0x7F)));
      if constexpr (!kSpecials) {
        __m128i special = _mm_cmpeq_epi8(b, _mm_set1_epi8('&'));
        for (const char c : {'<', '>', '"', '\''})
          special = _mm_or_si128(special, _mm_cmpeq_epi8(b, _mm_set1_epi8(c)));
        ok = _mm_andnot_si128(special, ok);
      }
      return _mm_movemask_epi8(ok) != 0xFFFF;
    };
    for (; i + 16 <= n; i += 16)
      if (bad(i)) return false;
    return i == n || !bad(n - 16);
  }
#endif
  for (; i < n; ++i) {
    const char c = p[i];
    if (c < low || c >= 0x7F) return false;
    if (!kSpecials && (c == '&' || c == '<' || c == '>' || c == '"' || c == '\'')) return false;
  }
  return true;
}

// Whether an attribute value's bytes come through the renderers' escaping,
// the tokenizer and the sanitizer's escaping as they are: printable ASCII
// other than & < > " ', or nothing.
bool isPlainValue(std::string_view value) { return printableBytes<false>(value, ' '); }

// Whether the tokenizer reads an attribute value back as it was before the
// renderers' escaping: printable ASCII, or nothing. The escaping replaces
// & < > " with references that decode to those bytes again, and no other
// byte of that range is read as anything but itself. The sanitizer then
// writes such a value, if it keeps it, with its own escape of the same
// bytes.
bool readsBack(std::string_view value) { return printableBytes<true>(value, ' '); }

// The same for a URL, which holds no space and is not empty.
bool urlReadsBack(std::string_view url) { return !url.empty() && printableBytes<true>(url, '!'); }

// A URL whose bytes come through all of it as they are: printable ASCII
// other than & < > " ', and no space.
bool isPlainUrl(std::string_view url) { return !url.empty() && printableBytes<false>(url, '!'); }

// Whether an anchor name is ASCII letters, digits and hyphens only.
bool isPlainName(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

}  // namespace

void AppendAnchorTag(std::string& out, std::string_view name) {
  out.append("<a name=\"");
  out.append(name);
  out.append("\" class=\"anchor\" href=\"#");
  out.append(name);
  out.append("\" rel=\"nofollow\" aria-hidden=\"true\">");
}

bool Written::HoldsNothing() const {
  return bytes_.empty() && (from_ == nullptr || !from_->noted_);
}

Written Written::WithoutTrailingLineFeeds() const {
  Written w = *this;
  while (!w.bytes_.empty() && w.bytes_.back() == '\n') w.bytes_.remove_suffix(1);
  return w;
}

Written::Item Written::AsItem() const {
  Item item{*this};
  if (from_ == nullptr || !from_->noted_) return item;
  item.as_written = !from_->changed_start_;
  const std::size_t kept_end = from_->kept_end_;
  if (kept_end > bytes_.size() && kept_end <= from_->bytes_.size())
    item.content.bytes_ = std::string_view(bytes_.data(), kept_end);
  return item;
}

void PageOut::notOwnTag(std::size_t index) {
  std::fprintf(stderr, "inkfold: tag %zu is not one of the renderers' own tags\n", index);
  std::abort();
}

void PageOut::notOurs() {
  std::fprintf(stderr, "inkfold: content handed on from another conversion's output\n");
  std::abort();
}

void PageOut::checkWaiting(OwnTag tag) {
  const std::string_view bytes = BytesOf(tag);
  if (!bytes.starts_with("</")) return;
  const std::string_view name = bytes.substr(2, bytes.size() - 3);
  if (name == writing_->pieces_->WaitingFor()) writing_->Fail();
}

void PageOut::Text(std::string_view text) {
  if (writing_->pieces_ != nullptr) {
    AppendFinalEscaped(bytes_, text);
  } else {
    AppendHtmlEscaped(bytes_, text);
  }
}

void PageOut::Markup(std::string_view markup, Piece kind) {
  Writing& w = *writing_;
  if (w.pieces_ == nullptr) {
    bytes_.append(markup);
    return;
  }
  const std::size_t mark = bytes_.size();
  if (!w.pieces_->Append(markup, bytes_)) {
    w.failed_ = true;
    return;
  }
  w.waiting_ = !w.pieces_->WaitingFor().empty();
  const std::string_view written = std::string_view(bytes_).substr(mark);
  if (written == markup) return;
  if (kind != Piece::kEntity) ++w.changed_tags_;
  // What is read back of a buffer: whether it holds anything, whether it
  // begins with a task box and where the line feeds that end it begin. The
  // unsanitized markup is never empty, begins with "<" or "&" and does not
  // end in a line feed: what came out in its place is noted where it can
  // change those answers, among the first bytes, or empty or ending in a
  // line feed.
  const bool at_start = mark < Written::kTaskMarkerBytes;
  const bool ends_line = written.empty() || written.back() == '\n';
  if (!at_start && !ends_line) return;
  noted_ = true;
  changed_start_ = changed_start_ || at_start;
  if (ends_line) kept_end_ = bytes_.size();
}

void AppendLinkTag(std::string& out, std::string_view scheme, std::string_view url,
                   std::string_view title) {
  out.append("<a href=\"");
  out.append(scheme);
  AppendHtmlEscaped(out, url);
  if (!title.empty()) {
    out.append("\" title=\"");
    AppendHtmlEscaped(out, title);
  }
  out.append("\">");
}

void AppendKeptLinkTag(std::string& out, std::string_view href, std::string_view title) {
  out.append("<a href=\"");
  AppendFinalEscaped(out, href);
  if (!title.empty()) {
    out.append("\" title=\"");
    AppendFinalEscaped(out, title);
  }
  out.append("\" rel=\"nofollow\">");
}

bool PageOut::keeps(const html::ElementRules& rules, std::string_view attribute,
                    std::string_view value) const {
  Writing& w = *writing_;
  const html::Policy& policy = *w.links_->policy;
  const auto own = rules.attributes.find(attribute);
  // An attribute of the element's own that fails goes on to the global one
  // of its name, as the sanitizer takes them.
  const html::ValueRule* rule = own != rules.attributes.end() ? &own->second : nullptr;
  w.scratch_.clear();
  if (rule == nullptr || !policy.Passes(*rule, value, w.scratch_)) {
    rule = policy.FindGlobalAttribute(attribute);
    w.scratch_.clear();
    if (rule == nullptr || !policy.Passes(*rule, value, w.scratch_)) return false;
  }
  return !rule->link || w.scratch_ == value;
}

bool PageOut::keepsHref(std::string_view url) const {
  // The same URL again (a list of links to one place, say) is not checked
  // again.
  Writing& w = *writing_;
  if (url != w.last_href_) {
    w.last_href_.assign(url);
    w.last_href_kept_ = keeps(*w.links_->a, "href", url);
  }
  return w.last_href_kept_;
}

void PageOut::LinkStart(std::string_view scheme, std::string_view url, std::string_view title) {
  Writing& w = *writing_;
  if (w.pieces_ == nullptr) return AppendLinkTag(bytes_, scheme, url, title);
  // A URL (and title) that reads back as it was and that the policy keeps
  // as it stands comes out as the sanitizer writes it: escaped its way,
  // with rel="nofollow" added.
  const LinkRules& rules = w.links();
  if (rules.escaped_values ? urlReadsBack(url) && readsBack(title)
                           : isPlainUrl(url) && isPlainValue(title)) {
    if (title.empty() ? rules.links : rules.titled_links) {
      w.href_.assign(scheme).append(url);
      if (keepsHref(w.href_) && (title.empty() || keeps(*rules.a, "title", title))) {
        AppendKeptLinkTag(bytes_, w.href_, title);
        return;
      }
    }
  }
  w.markup_.clear();
  AppendLinkTag(w.markup_, scheme, url, title);
  Markup(w.markup_);
}

namespace {

void imageTag(std::string& out, std::string_view url, std::string_view title, std::string_view alt,
              void (*escape)(std::string&, std::string_view)) {
  out.append("<img src=\"");
  escape(out, url);
  out.append("\" alt=\"");
  escape(out, alt);
  if (!title.empty()) {
    out.append("\" title=\"");
    escape(out, title);
  }
  out.append("\">");
}

}  // namespace

void AppendImageTag(std::string& out, std::string_view url, std::string_view title,
                    std::string_view alt) {
  imageTag(out, url, title, alt, AppendHtmlEscaped);
}

void AppendKeptImageTag(std::string& out, std::string_view url, std::string_view title,
                        std::string_view alt) {
  imageTag(out, url, title, alt, AppendFinalEscaped);
}

void PageOut::Image(std::string_view url, std::string_view title, std::string_view alt) {
  Writing& w = *writing_;
  if (w.pieces_ == nullptr) return AppendImageTag(bytes_, url, title, alt);
  // Values that read back as they were and that the policy keeps as they
  // stand come out as the sanitizer writes them.
  const bool values_read_back = w.links().escaped_values
                                    ? urlReadsBack(url) && readsBack(alt) && readsBack(title)
                                    : isPlainUrl(url) && isPlainValue(alt) && isPlainValue(title);
  if (values_read_back && w.links().images && keeps(*w.links_->img, "src", url) &&
      keeps(*w.links_->img, "alt", alt) &&
      (title.empty() || keeps(*w.links_->img, "title", title))) {
    AppendKeptImageTag(bytes_, url, title, alt);
    return;
  }
  w.markup_.clear();
  AppendImageTag(w.markup_, url, title, alt);
  Markup(w.markup_);
}

void PageOut::Anchor(std::string_view name) {
  Writing& w = *writing_;
  if (w.pieces_ == nullptr) return AppendAnchorTag(bytes_, name);
  if (isPlainName(name) && w.links().plain_anchor_names) {
    AppendAnchorTag(bytes_, name);
    return;
  }
  if (isPlainName(name) && w.links().anchors) {
    w.href_.assign("#").append(name);
    if (keeps(*w.links_->a, "name", name) && keeps(*w.links_->a, "href", w.href_)) {
      AppendAnchorTag(bytes_, name);
      return;
    }
  }
  w.markup_.clear();
  AppendAnchorTag(w.markup_, name);
  Markup(w.markup_);
}

void PageOut::ClassedDiv(std::string_view classes) {
  Writing& w = *writing_;
  if (w.pieces_ != nullptr && isPlainValue(classes) && w.links().classed_divs &&
      keeps(*w.links_->div, "class", classes)) {
    bytes_.append("<div class=\"").append(classes).append("\">");
    return;
  }
  w.markup_.assign("<div class=\"");
  AppendHtmlEscaped(w.markup_, classes);
  w.markup_.append("\">");
  Markup(w.markup_);
}

}  // namespace inkfold::markdown
