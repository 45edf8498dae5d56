#pragma once
// An allow-list for the sanitizer: allowed elements with their attribute
// rules, global attribute rules, URL schemes, and the elements whose content
// goes with them. A policy is built once and is read-only afterwards; every
// lookup is a hash lookup and every pattern is compiled once, on first use
// or by CompilePatterns(), so any number of threads may sanitize with one
// policy at once.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lib/url/url.h"

namespace re2 {
class RE2;
}

namespace inkfold::html {

// The hash of the policy's maps: FNV-1a, cheaper than the library's for the
// short names the maps hold. The maps hold a fixed set of names, so however
// a looked-up name hashes, it meets only those.
struct NameHash {
  std::size_t operator()(std::string_view name) const noexcept {
    std::uint64_t h = 0xcbf29ce484222325u;
    for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
    return static_cast<std::size_t>(h ^ (h >> 32));
  }
};

// A pattern of a policy, compiled on its first use (once, whichever thread
// gets there first), so that building a policy costs next to nothing.
class LazyPattern {
 public:
  explicit LazyPattern(std::string_view text);
  ~LazyPattern();
  LazyPattern(const LazyPattern&) = delete;
  LazyPattern& operator=(const LazyPattern&) = delete;

  const std::string& text() const { return text_; }
  // Unique among all patterns of the process, never 0.
  std::uint64_t id() const { return id_; }
  // The compiled pattern; check its ok().
  const re2::RE2& Get() const;

  // Whether the pattern has the form "^[class]*$" or "^([class]+)$" (with
  // or without the group), its class made only of ASCII characters, ranges
  // of them, \s, \p{L} and \p{N}; such a pattern answers a value of ASCII
  // bytes alone without a search.
  bool IsAsciiClass() const { return ascii_class_; }
  // For such a pattern: whether it matches `value`, found without a search
  // when what decides it is ASCII; nullopt when the value must be searched.
  std::optional<bool> MatchAscii(std::string_view value) const;

 private:
  std::string text_;
  std::uint64_t id_;
  bool ascii_class_ = false;
  bool ascii_nonempty_ = false;           // "+" rather than "*"
  std::array<bool, 128> ascii_member_{};  // the class, on ASCII
  mutable std::once_flag compiled_;
  mutable std::unique_ptr<re2::RE2> re_;
};

// How an attribute value is checked, after character references are decoded.
struct ValueRule {
  // Passes when it finds a match anywhere in the value (RE2 syntax: "^" and
  // "$" anchor at the very start and end). Null for a link rule.
  const LazyPattern* pattern = nullptr;
  // The value must pass the link check and is replaced by its normalised form.
  bool link = false;
};

struct ElementRules {
  std::string_view name;      // the element's lower-case name, owned by the policy
  bool bare_allowed = false;  // kept even when no attribute survives
  std::unordered_map<std::string_view, ValueRule, NameHash> attributes;
};

class Policy {
 public:
  // An extra check a scheme's URLs must pass, on the parsed reference.
  using UrlCheck = bool (*)(const url::Reference&);

  Policy();
  ~Policy();
  Policy(const Policy&) = delete;
  Policy& operator=(const Policy&) = delete;

  // A rule that passes when `pattern` (RE2 syntax, UTF-8) matches. The
  // pattern lives as long as the policy and is compiled on first use; one
  // that does not compile matches nothing, and ok() reports it.
  ValueRule Pattern(std::string_view pattern);
  static ValueRule Link() { return {nullptr, true}; }

  // Adds (or replaces) a rule for `attribute` on `element`; registers the element as allowed.
  void AllowAttribute(std::string_view element, std::string_view attribute, ValueRule rule);
  // Adds (or replaces) a rule for `attribute` on every allowed element.
  void AllowGlobalAttribute(std::string_view attribute, ValueRule rule);
  // Registers elements as allowed and kept even without attributes.
  void AllowBareElements(std::initializer_list<std::string_view> elements);
  // Registers elements that, not being allowed, are dropped with their content.
  void DropContentOf(std::initializer_list<std::string_view> elements);
  // Allows URLs with `scheme` (lower-case) in links, with an optional extra check.
  void AllowScheme(std::string_view scheme, UrlCheck check = nullptr);

  void set_require_parseable_urls(bool on) { require_parseable_urls_ = on; }
  void set_allow_relative_urls(bool on) { allow_relative_urls_ = on; }
  void set_require_nofollow(bool on) { require_nofollow_ = on; }
  bool require_nofollow() const { return require_nofollow_; }

  // Compiles every pattern not compiled yet, so that no request pays for it.
  void CompilePatterns() const;
  // False when a pattern fails to compile (compiling them all first).
  bool ok() const;

  // The rules of an allowed element, or null. `name` is lower-case.
  const ElementRules* FindElement(std::string_view name) const;
  // The global rule for `attribute`, or null.
  const ValueRule* FindGlobalAttribute(std::string_view attribute) const;
  bool DropsContent(std::string_view element) const { return content_dropping_.contains(element); }

  // Whether `value` passes `rule`. For a link rule the normalised form is
  // appended to `normalized` on success.
  bool Passes(const ValueRule& rule, std::string_view value, std::string& normalized) const;
  // The link check: white space trimmed, no inner space, tab or line feed,
  // a parseable reference with an allowed scheme (and its check) or, without
  // a scheme, a non-empty normalised form. Appends that form on success.
  bool CheckLink(std::string_view value, std::string& normalized) const;
  // Whether the element's own rule for `attribute` (not a global one) keeps
  // `value` as it stands: the value passes it and, for a link, is its own
  // normalised form. `scratch` is working storage.
  bool KeepsAsItStands(const ElementRules& rules, std::string_view attribute,
                       std::string_view value, std::string& scratch) const;

 private:
  std::string_view intern(std::string_view name);
  ElementRules& elementRules(std::string_view name);

  void indexElement(const ElementRules* rules);

  std::deque<std::string> names_;  // owns every name the maps view
  // The same names, found by content while the policy is built.
  std::unordered_set<std::string_view, NameHash> name_index_;
  // The allowed elements again, open-addressed by NameHash in a table at most
  // half full: FindElement, the lookup of every tag, probes it directly.
  std::vector<const ElementRules*> element_index_;
  std::deque<LazyPattern> patterns_;
  std::unordered_map<std::string_view, ElementRules, NameHash> elements_;
  std::unordered_map<std::string_view, ValueRule, NameHash> global_attributes_;
  // The allowed schemes: a few, compared in turn at less cost than a hash.
  struct Scheme {
    std::string_view name;
    UrlCheck check;
  };
  std::vector<Scheme> schemes_;
  std::unordered_set<std::string_view, NameHash> content_dropping_;
  bool require_parseable_urls_ = true;
  bool allow_relative_urls_ = true;
  bool require_nofollow_ = true;
};

}  // namespace inkfold::html
