#include "markdown/static_tables.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include "markdown/html_renderer.h"
#include "markdown/markdown_internal.h"
#include "markdown/output_policy.h"
#include "markdown/parser.h"

namespace inkfold::markdown {
namespace detail {
namespace {

// Sorted for binary search.
constexpr auto kBlockTags = [] {
  std::array<std::string_view, kBlockTagCount> t = {
      "blockquote", "del",   "div",    "dl",         "fieldset", "form",   "h1",     "h2",
      "h3",         "h4",    "h5",     "h6",         "iframe",   "ins",    "math",   "noscript",
      "ol",         "pre",   "p",      "script",     "style",    "table",  "ul",     "address",
      "article",    "aside", "canvas", "figcaption", "figure",   "footer", "header", "hgroup",
      "main",       "nav",   "output", "progress",   "section",  "video",
  };
  std::sort(t.begin(), t.end());
  return t;
}();
static_assert(kBlockTags.size() == 38);

// Each use adds two capture groups, so in the anchor pattern the title part is group 4.
constexpr std::string_view kLinkPattern =
    R"(((https?|ftp):\/\/|\/)[-A-Za-z0-9+&@#\/%?=~_|!:,.;\(\)]+)";

}  // namespace

// The index is a position in sorted order: "address" is 0 and "blockquote" 3. The search finds the
// first name not less than `name`, so "divx" stops at "dl" and needs the equality test to give -1.
int BlockTagIndex(std::string_view name) {
  const auto it = std::lower_bound(kBlockTags.begin(), kBlockTags.end(), name);
  if (it == kBlockTags.end() || *it != name) return -1;
  return static_cast<int>(it - kBlockTags.begin());
}

const RE2& RawAnchorPattern() {
  static const RE2* const re = [] {
    std::string pattern = "(<a\\shref=\"";
    pattern += kLinkPattern;
    pattern += "\"(\\stitle=\"";
    pattern += kLinkPattern;
    pattern += "\")?\\s?>";
    pattern += kLinkPattern;
    pattern += "<\\/a>)";
    return new RE2(pattern);
  }();
  return *re;
}

const RE2& EntityRunPattern() {
  static const RE2* const re = new RE2("(&[a-z]{2,5};)");
  return *re;
}

namespace {

// The set conversions use: the one vouched for, or, once PrepareTables has
// found a tag that fails, the one checked.
std::atomic<const OwnTagTrust*> own_trust{nullptr};

// The own tags that `tags` kept, and whether that is all of them.
OwnTagTrust* trustOf(html::TrustedTags tags) {
  auto* trust = new OwnTagTrust{std::move(tags), true};
  for (const std::string_view tag : OwnTags())
    if (!trust->tags.Contains(tag)) trust->all = false;
  return trust;
}

// Checks every own tag with the full walk, once. When one fails, the checked
// set replaces the set vouched for; else the two hold the same tags.
void checkOwnTags() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::unique_ptr<OwnTagTrust> checked(trustOf(html::TrustedTags(OutputPolicy(), OwnTags())));
    if (!checked->all) own_trust.store(checked.release(), std::memory_order_release);
  });
}

}  // namespace

const OwnTagTrust& OwnTrust() {
  if (const OwnTagTrust* trust = own_trust.load(std::memory_order_acquire)) return *trust;
  static const OwnTagTrust* const vouched =
      trustOf(html::TrustedTags(OutputPolicy(), OwnTags(), html::TrustedTags::VouchedFor{}));
  const OwnTagTrust* none = nullptr;
  if (own_trust.compare_exchange_strong(none, vouched, std::memory_order_acq_rel)) return *vouched;
  return *none;
}

}  // namespace detail

void PrepareTables() {
  detail::RawAnchorPattern();
  detail::EntityRunPattern();
  detail::checkOwnTags();
  PrepareLinkForms();
}

}  // namespace inkfold::markdown
