// The output policy: the base allow-list, then the additions that let the
// heading anchors, task-list checkboxes and code-block containers through.
#include "markdown/output_policy.h"

#include "lib/html/sanitizer.h"
#include "lib/url/base64.h"

namespace inkfold::markdown {
namespace {

// data: URLs pass only as inline images of four types, base64-encoded:
// no query, no fragment, an opaque part matching
// "^image/(gif|jpeg|png|webp);base64," and valid base64 after it.
bool isDataImage(const url::Reference& ref) {
  // A query is refused by its flag and a fragment only when its text is non-empty. With no opaque
  // part there would be nothing for the prefix test below to read.
  if (ref.has_query || !ref.fragment.empty() || !ref.has_opaque) return false;
  // The comparison is exact, so "image/PNG;base64," and a type with further parameters both fail.
  for (std::string_view prefix :
       {"image/gif;base64,", "image/jpeg;base64,", "image/png;base64,", "image/webp;base64,"}) {
    // No prefix begins another, so the first match settles the answer. For "image/png;base64,AAAA"
    // the 17 bytes of the prefix are cut off and "AAAA" is checked.
    if (ref.opaque.starts_with(prefix)) return url::IsBase64(ref.opaque.substr(prefix.size()));
  }
  return false;
}

// Value rules come first because many are shared between elements; then elements, attributes and
// URL schemes are registered against them.
void buildBase(html::Policy& p) {
  // At least one character is needed: "a b-1" matches, while an empty value or "a.b" does not.
  const html::ValueRule tokenList = p.Pattern(R"(^([\s\p{L}\p{N}_-]+)$)");
  // The star lets an empty value match, as in alt="". Double quotes, angle brackets, ampersands,
  // colons and question marks are outside the set.
  const html::ValueRule plainText = p.Pattern(R"(^[\p{L}\p{N}\s\-_',\[\]!\./\\\(\)]*$)");
  const html::ValueRule integer = p.Pattern(R"(^[0-9]+$)");
  // A digit must follow the point: "-.5e3" matches, "5." does not.
  const html::ValueRule number = p.Pattern(R"(^[-+]?[0-9]*\.?[0-9]+([eE][-+]?[0-9]+)?$)");
  // "50" and "50%" match; "50px" and "1.5" do not.
  const html::ValueRule numberOrPercent = p.Pattern(R"(^[0-9]+[%]?$)");
  // Each finer part is nested in the coarser one, so "2024", "2024-05" and "2024-05-01T10:30"
  // match, but "2024-05T10:30" has no day and fails. Digits are counted, not checked for range.
  const html::ValueRule dateTime = p.Pattern(
      R"(^[0-9]{4}(-[0-9]{2}(-[0-9]{2}([ T][0-9]{2}(:[0-9]{2}){1,2}(.[0-9]{1,6})?Z?([\+-][0-9]{2}:[0-9]{2})?)?)?)?$)");
  const html::ValueRule direction = p.Pattern(R"((?i)^(rtl|ltr)$)");
  const html::ValueRule cellAlign = p.Pattern(R"((?i)^(center|justify|left|right|char)$)");
  const html::ValueRule verticalAlign = p.Pattern(R"((?i)^(baseline|bottom|middle|top)$)");
  const html::ValueRule imageAlign =
      p.Pattern(R"((?i)^(left|right|top|texttop|middle|absmiddle|baseline|bottom|absbottom)$)");
  const html::ValueRule listType = p.Pattern(R"((?i)^(circle|disc|square|a|A|i|I|1)$)");
  const html::ValueRule language = p.Pattern(R"([a-zA-Z]{2,20})");
  const html::ValueRule identifier = p.Pattern(R"([a-zA-Z0-9\:\-_\.]+)");
  const html::ValueRule mapName = p.Pattern(R"(^([\p{L}\p{N}_-]+)$)");
  // Needs two numbers or more and no spaces: "0,0,10,10" matches, "5" and "0, 0" do not.
  const html::ValueRule coordinates = p.Pattern(R"(^([0-9]+,)+[0-9]+$)");
  const html::ValueRule shape = p.Pattern(R"((?i)^(default|circle|rect|poly)$)");
  // The leading "#" is required, so an image can only name a map by fragment, not by a URL.
  const html::ValueRule mapReference = p.Pattern(R"((?i)^#[\p{L}\p{N}_-]+$)");
  // The empty alternative is for the bare attribute, whose value is empty in HTML.
  const html::ValueRule openFlag = p.Pattern(R"((?i)^(|open)$)");
  const html::ValueRule scope = p.Pattern(R"((?i)(?:row|col)(?:group)?)");
  const html::ValueRule anyValue = p.Pattern(R"((?i)|nowrap)");
  const html::ValueRule link = html::Policy::Link();

  // Elements such as a, img, input and meter are absent here; they are named only through the
  // attribute rules.
  p.AllowBareElements(
      {"abbr",    "acronym", "article", "aside", "b",        "bdi",        "blockquote", "br",
       "caption", "cite",    "code",    "col",   "colgroup", "dd",         "del",        "details",
       "dfn",     "div",     "dl",      "dt",    "em",       "figcaption", "figure",     "h1",
       "h2",      "h3",      "h4",      "h5",    "h6",       "hgroup",     "hr",         "i",
       "ins",     "li",      "mark",    "ol",    "p",        "pre",        "q",          "rp",
       "rt",      "ruby",    "s",       "samp",  "section",  "small",      "span",       "strike",
       "strong",  "sub",     "summary", "sup",   "table",    "tbody",      "td",         "tfoot",
       "th",      "thead",   "time",    "tr",    "tt",       "u",          "ul",         "var",
       "wbr"});
  // Here "title" is the element; the title attribute is allowed separately below.
  p.DropContentOf({"frame", "frameset", "iframe", "noembed", "noframes", "noscript", "nostyle",
                   "object", "script", "style", "title"});

  // Registers every pairing of the two lists: two elements with two attributes make four rules.
  auto allow = [&](std::initializer_list<std::string_view> elements,
                   std::initializer_list<std::string_view> attributes, html::ValueRule rule) {
    for (std::string_view e : elements)
      for (std::string_view a : attributes) p.AllowAttribute(e, a, rule);
  };
  allow({"a"}, {"href"}, link);
  allow({"area"}, {"alt"}, plainText);
  allow({"area"}, {"coords"}, coordinates);
  allow({"area"}, {"href"}, link);
  allow({"area"}, {"rel"}, tokenList);
  allow({"area"}, {"shape"}, shape);
  allow({"bdi", "bdo"}, {"dir"}, direction);
  allow({"blockquote"}, {"cite"}, link);
  allow({"col", "colgroup"}, {"align"}, cellAlign);
  allow({"col", "colgroup"}, {"height", "width"}, numberOrPercent);
  allow({"col", "colgroup"}, {"span"}, integer);
  allow({"col", "colgroup"}, {"valign"}, verticalAlign);
  // Unlike cite on blockquote and q, this takes plain text rather than a link, so a value with a
  // colon does not match.
  allow({"del", "ins"}, {"cite"}, plainText);
  allow({"del", "ins"}, {"datetime"}, dateTime);
  allow({"details"}, {"open"}, openFlag);
  allow({"img"}, {"align"}, imageAlign);
  allow({"img"}, {"alt"}, plainText);
  allow({"img"}, {"height", "width"}, numberOrPercent);
  allow({"img"}, {"src"}, link);
  allow({"img"}, {"usemap"}, mapReference);
  allow({"li"}, {"type"}, listType);
  allow({"li"}, {"value"}, integer);
  allow({"map"}, {"name"}, mapName);
  // These can be negative or fractional, which the integer rule would refuse.
  allow({"meter"}, {"value", "min", "max", "low", "high", "optimum"}, number);
  allow({"ol", "ul"}, {"type"}, listType);
  allow({"progress"}, {"value", "max"}, number);
  allow({"q"}, {"cite"}, link);
  allow({"table"}, {"height", "width"}, numberOrPercent);
  allow({"table"}, {"summary"}, plainText);
  allow({"tbody", "tfoot", "thead", "tr"}, {"align"}, cellAlign);
  allow({"tbody", "tfoot", "thead", "tr"}, {"valign"}, verticalAlign);
  allow({"td", "th"}, {"abbr"}, plainText);
  allow({"td", "th"}, {"align"}, cellAlign);
  allow({"td", "th"}, {"colspan", "rowspan"}, integer);
  allow({"td", "th"}, {"headers"}, tokenList);
  allow({"td", "th"}, {"height", "width"}, numberOrPercent);
  allow({"td", "th"}, {"nowrap"}, anyValue);
  allow({"td", "th"}, {"scope"}, scope);
  allow({"td", "th"}, {"valign"}, verticalAlign);
  allow({"time"}, {"datetime"}, dateTime);

  p.AllowGlobalAttribute("dir", direction);
  p.AllowGlobalAttribute("id", identifier);
  p.AllowGlobalAttribute("lang", language);
  p.AllowGlobalAttribute("title", plainText);

  p.AllowScheme("http");
  p.AllowScheme("https");
  p.AllowScheme("mailto");
  p.set_require_parseable_urls(true);
  // A relative URL has no scheme to match against the list above, so it needs its own switch.
  p.set_allow_relative_urls(true);
  p.set_require_nofollow(true);
}

// The additions for the markup of heading anchors, task-list checkboxes and
// code blocks, in this order.
void addMarkupRules(html::Policy& p) {
  // Same pattern as the rule in buildBase, which is local there; changing one leaves the other as
  // it was.
  const html::ValueRule tokenList = p.Pattern(R"(^([\s\p{L}\p{N}_-]+)$)");
  p.AllowAttribute("div", "class", tokenList);
  p.AllowAttribute("span", "class", tokenList);
  p.AllowAttribute("a", "class", tokenList);
  p.AllowAttribute("a", "name", tokenList);
  // The whole value must be this word: "nofollow noopener" does not match.
  p.AllowAttribute("a", "rel", p.Pattern(R"(^nofollow$)"));
  p.AllowAttribute("a", "aria-hidden", p.Pattern(R"(^true$)"));
  p.AllowAttribute("input", "type", p.Pattern(R"(^checkbox$)"));
  // Matches checked="" but not checked="checked".
  const html::ValueRule empty = p.Pattern(R"(^$)");
  p.AllowAttribute("input", "checked", empty);
  p.AllowAttribute("input", "disabled", empty);
  // Unlike the schemes of the base list, this one carries a check on each URL. It is tied to the
  // scheme, not to an element.
  p.AllowScheme("data", isDataImage);
}

}  // namespace

// The first call builds the policy and concurrent callers wait for it, as C++ guarantees for a
// local static. Later calls return the same object, so references to it can be kept.
const html::Policy& OutputPolicy() {
  static const html::Policy* const policy = [] {
    auto* p =
        new html::Policy();  // never destroyed: request threads may outlive static destruction
    buildBase(*p);
    addMarkupRules(*p);
    return p;
  }();
  return *policy;
}

// Takes the whole fragment at once, under the same policy that the piecewise conversion uses.
std::string SanitizeOutput(std::string_view fragment) {
  return html::Sanitize(OutputPolicy(), fragment);
}

}  // namespace inkfold::markdown
