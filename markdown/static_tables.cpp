/*
 * Holds the converter's fixed lookup data: a block tag list sorted at compile time, two compiled
 * patterns and the set of trusted tags. The run-time tables are function-local statics, so the
 * first caller builds each one while other threads wait for it. The patterns and the set are never
 * deleted and stay valid through shutdown. PrepareTables pays these costs up front.
 */
#include "markdown/static_tables.h"

#include <algorithm>
#include <array>
#include <atomic>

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

std::atomic<const html::TrustedTags*> built_trusted_tags{nullptr};

// Documents from this size on repay building the trusted tags.
constexpr std::size_t kTrustedTagsWorthBuilding = 128 * 1024;

}  // namespace

const html::TrustedTags& OwnTrustedTags() {
  static const html::TrustedTags* const trusted = [] {
    const auto* t = new html::TrustedTags(OutputPolicy(), OwnTags());
    built_trusted_tags.store(t, std::memory_order_release);
    return t;
  }();
  return *trusted;
}

const html::TrustedTags* OwnTrustedTagsFor(std::size_t size) {
  // Loading the pointer instead of calling OwnTrustedTags keeps a small document from starting the
  // build; acquire pairs with the release store, so the set is seen complete.
  if (const html::TrustedTags* t = built_trusted_tags.load(std::memory_order_acquire)) return t;
  return size >= kTrustedTagsWorthBuilding ? &OwnTrustedTags() : nullptr;
}

bool OwnTagsAllTrusted() {
  static const bool all = [] {
    const html::TrustedTags& trusted = OwnTrustedTags();
    for (const std::string_view tag : OwnTags())
      if (!trusted.Contains(tag)) return false;
    return true;
  }();
  return all;
}

}  // namespace detail

void PrepareTables() {
  detail::RawAnchorPattern();
  detail::EntityRunPattern();
  detail::OwnTrustedTags();
  detail::OwnTagsAllTrusted();
  PrepareLinkForms();
}

}  // namespace inkfold::markdown
