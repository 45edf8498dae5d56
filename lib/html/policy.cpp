#include "lib/html/policy.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>

#include "lib/text/byte_scan.h"
#include "lib/text/unicode.h"
#include "lib/text/utf8.h"

namespace inkfold::html {
namespace {

// Whether `c` is an ASCII byte that is not White_Space (TAB to CR, SPACE).
constexpr bool isAsciiNonWhite(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b < 0x80 && b != ' ' && (b < '\t' || b > '\r');
}

// `value` without Unicode white space at either end.
std::string_view trimWhiteSpace(std::string_view value) {
  // Most often both ends are ASCII and not white space.
  if (!value.empty() && isAsciiNonWhite(value.front()) && isAsciiNonWhite(value.back()))
    return value;
  std::size_t begin = value.size(), end = 0;
  for (std::size_t p = 0; p < value.size();) {
    const auto c = static_cast<unsigned char>(value[p]);
    if (c < 0x80) {
      // The White_Space characters of ASCII: TAB to CR, and SPACE.
      if (c != ' ' && (c < '\t' || c > '\r')) {
        if (begin == value.size()) begin = p;
        end = p + 1;
      }
      ++p;
      continue;
    }
    const text::Decoded d = text::DecodeUtf8(value.substr(p));
    if (!d.valid || !text::IsWhiteSpace(d.code_point)) {
      if (begin == value.size()) begin = p;
      end = p + d.length;
    }
    p += d.length;
  }
  return begin < end ? value.substr(begin, end - begin) : std::string_view();
}

bool search(const LazyPattern& pattern, std::string_view value) {
  const RE2& re = pattern.Get();
  // PartialMatch is unanchored: a pattern accepts a value that merely contains a match unless it
  // has its own anchors, so "[0-9]+" accepts "a1b". A pattern that failed to compile accepts
  // nothing.
  return re.ok() && RE2::PartialMatch(re2::StringPiece(value.data(), value.size()), re);
}

// The answers for short values, remembered per thread: the same few values
// (class names, alignments, numbers) come back again and again, and a
// remembered answer costs a hash instead of a pattern search.
struct RememberedMatch {
  // Ids start at 1, so a zeroed slot can't be taken for an answer, even for an empty value.
  std::uint64_t pattern = 0;  // the pattern's id; 0: empty slot
  std::uint8_t length = 0;
  bool matched = false;
  char value[30];
};
constexpr std::size_t kRememberedMatches = 256;  // a power of two

bool matches(const LazyPattern& pattern, std::string_view value) {
  if (pattern.IsAsciiClass()) {
    if (const std::optional<bool> matched = pattern.MatchAscii(value)) return *matched;
  }
  if (value.size() > sizeof(RememberedMatch::value)) return search(pattern, value);
  thread_local std::array<RememberedMatch, kRememberedMatches> remembered{};
  const std::size_t slot =
      (NameHash{}(value) ^ pattern.id() * 0x9E3779B97F4A7C15u) & (kRememberedMatches - 1);
  RememberedMatch& r = remembered[slot];
  if (r.pattern == pattern.id() && std::string_view(r.value, r.length) == value) {
    return r.matched;
  }
  r.pattern = pattern.id();
  r.length = static_cast<std::uint8_t>(value.size());
  r.matched = search(pattern, value);
  std::copy(value.begin(), value.end(), r.value);
  return r.matched;
}

}  // namespace

Policy::Policy() = default;
Policy::~Policy() = default;

std::string_view Policy::intern(std::string_view name) {
  if (const auto it = name_index_.find(name); it != name_index_.end()) return *it;
  // (A deque's elements stay where they are as it grows.)
  return *name_index_.insert(names_.emplace_back(name)).first;
}

namespace {

// Reads the class of an ASCII class pattern (see IsAsciiClass) into
// `member` and whether it needs one character or more; false when `text`
// is not one. RE2's \s is [\t\n\f\r ], and the ASCII characters of \p{L}
// and \p{N} are the letters and the digits.
bool readAsciiClass(std::string_view text, std::array<bool, 128>& member, bool& nonempty) {
  if (!text.starts_with('^') || !text.ends_with('$')) return false;
  std::string_view body = text.substr(1, text.size() - 2);
  const bool group = body.starts_with('(') && body.ends_with(')');
  if (group) body = body.substr(1, body.size() - 2);
  if (body.size() < 3 || body[0] != '[') return false;
  const char quantifier = body.back();
  if (quantifier != '*' && quantifier != '+') return false;
  nonempty = quantifier == '+';
  body = body.substr(1, body.size() - 2);  // up to and with the class's "]"
  if (body.empty() || body.back() != ']') return false;
  body.remove_suffix(1);
  if (body.empty() || body[0] == '^') return false;
  const auto plain = [](char c) {
    return c > ' ' && c < 0x7F && c != '[' && c != ']' && c != '\\';
  };
  std::size_t i = 0;
  // The next single character of the class, or -1 when it is not one.
  const auto single = [&]() -> int {
    if (i >= body.size()) return -1;
    const char c = body[i];
    if (c == '\\') {
      if (i + 1 >= body.size()) return -1;
      const char e = body[i + 1];
      if (e <= ' ' || e >= 0x7F ||
          ((e >= '0' && e <= '9') || ((e | 0x20) >= 'a' && (e | 0x20) <= 'z')))
        return -1;
      i += 2;
      return e;
    }
    if (!plain(c)) return -1;
    ++i;
    return c;
  };
  member = {};
  while (i < body.size()) {
    const std::string_view rest = body.substr(i);
    if (rest.starts_with("\\s")) {
      for (const char c : {'\t', '\n', '\f', '\r', ' '})
        member[static_cast<unsigned char>(c)] = true;
      i += 2;
      continue;
    }
    if (rest.starts_with("\\p{L}")) {
      for (int c = 'a'; c <= 'z'; ++c) member[c] = member[c - 'a' + 'A'] = true;
      i += 5;
      continue;
    }
    if (rest.starts_with("\\p{N}")) {
      for (int c = '0'; c <= '9'; ++c) member[c] = true;
      i += 5;
      continue;
    }
    const int first = single();
    if (first < 0) return false;
    if (i + 1 < body.size() && body[i] == '-') {
      // A range, unless the "-" ends the class.
      ++i;
      const int last = single();
      if (last < first) return false;
      for (int c = first; c <= last; ++c) member[c] = true;
      continue;
    }
    member[first] = true;
  }
  return true;
}

}  // namespace

LazyPattern::LazyPattern(std::string_view text) : text_(text) {
  static std::atomic<std::uint64_t> last_id{0};
  id_ = ++last_id;
  ascii_class_ = readAsciiClass(text_, ascii_member_, ascii_nonempty_);
}

std::optional<bool> LazyPattern::MatchAscii(std::string_view value) const {
  if (!ascii_class_) return std::nullopt;
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80) return std::nullopt;
    // Any character outside the class rules the match out.
    if (!ascii_member_[b]) return false;
  }
  return !(ascii_nonempty_ && value.empty());
}
LazyPattern::~LazyPattern() = default;

const RE2& LazyPattern::Get() const {
  // Makes the first use from several threads compile the pattern once, while the others wait for
  // it.
  std::call_once(compiled_, [this] {
    RE2::Options options;
    options.set_log_errors(false);
    re_ = std::make_unique<RE2>(text_, options);
  });
  return *re_;
}

ValueRule Policy::Pattern(std::string_view pattern) {
  // A pattern given again shares the first one's compiled form.
  for (const LazyPattern& p : patterns_) {
    if (p.text() == pattern) return {&p, false};
  }
  // The rule keeps the address of the stored pattern, so growing patterns_ must not move its
  // elements.
  return {&patterns_.emplace_back(pattern), false};
}

void Policy::CompilePatterns() const {
  for (const LazyPattern& p : patterns_) p.Get();
}

bool Policy::ok() const {
  bool ok = true;
  // Get stands before the && so that every pattern is compiled, even after one has failed.
  for (const LazyPattern& p : patterns_) ok = p.Get().ok() && ok;
  return ok;
}

ElementRules& Policy::elementRules(std::string_view name) {
  const std::string_view key = intern(name);
  const auto [it, added] = elements_.try_emplace(key);
  ElementRules& rules = it->second;
  // Must be set before indexing, which hashes this name.
  rules.name = key;
  if (added) {
    // Keeps the index at most half full, so probing always meets an empty slot. The first element
    // gives 64 slots; the 33rd makes 66 > 64 and rebuilds with bit_ceil(132) = 256. The rebuild
    // loop covers the new element too.
    if (2 * elements_.size() > element_index_.size()) {
      // Map nodes stay put, so the index can simply be built again larger.
      element_index_.assign(std::bit_ceil(std::max<std::size_t>(64, 4 * elements_.size())),
                            nullptr);
      for (const auto& [_, r] : elements_) indexElement(&r);
    } else {
      indexElement(&rules);
    }
  }
  return rules;
}

void Policy::indexElement(const ElementRules* rules) {
  const std::size_t mask = element_index_.size() - 1;
  std::size_t i = NameHash{}(rules->name) & mask;
  while (element_index_[i] != nullptr) i = (i + 1) & mask;
  element_index_[i] = rules;
}

void Policy::AllowAttribute(std::string_view element, std::string_view attribute, ValueRule rule) {
  // A rule given again for the same element and attribute replaces the earlier one.
  elementRules(element).attributes[intern(attribute)] = rule;
}

void Policy::AllowGlobalAttribute(std::string_view attribute, ValueRule rule) {
  global_attributes_[intern(attribute)] = rule;
}

void Policy::AllowBareElements(std::initializer_list<std::string_view> elements) {
  for (std::string_view e : elements) elementRules(e).bare_allowed = true;
}

void Policy::DropContentOf(std::initializer_list<std::string_view> elements) {
  for (std::string_view e : elements) content_dropping_.insert(intern(e));
}

void Policy::AllowScheme(std::string_view scheme, UrlCheck check) {
  const std::string_view name = intern(scheme);
  for (Scheme& s : schemes_) {
    if (s.name == name) {
      s.check = check;
      return;
    }
  }
  schemes_.push_back({name, check});
}

const ElementRules* Policy::FindElement(std::string_view name) const {
  // Without this, the mask of an empty index would wrap round to the largest size and the probe
  // would read out of bounds.
  if (element_index_.empty()) return nullptr;
  const std::size_t mask = element_index_.size() - 1;
  for (std::size_t i = NameHash{}(name)&mask;; i = (i + 1) & mask) {
    const ElementRules* rules = element_index_[i];
    // An empty slot ends the probe sequence, which proves the name absent; this holds because
    // entries are never removed.
    if (rules == nullptr || rules->name == name) return rules;
  }
}

const ValueRule* Policy::FindGlobalAttribute(std::string_view attribute) const {
  const auto it = global_attributes_.find(attribute);
  return it == global_attributes_.end() ? nullptr : &it->second;
}

bool Policy::Passes(const ValueRule& rule, std::string_view value, std::string& normalized) const {
  if (rule.link) return CheckLink(value, normalized);
  // A rule with neither link nor pattern rejects every value. Pattern rules leave `normalized`
  // untouched.
  if (rule.pattern == nullptr) return false;
  return matches(*rule.pattern, value);
}

bool Policy::CheckLink(std::string_view value, std::string& normalized) const {
  value = trimWhiteSpace(value);
  if (text::FindFirstOf<' ', '\t', '\n'>(value) != value.size()) return false;
  if (url::IsPlainFragmentReference(value)) {
    // A relative reference that is its own normalised form.
    if (!allow_relative_urls_) return false;
    normalized.append(value);
    return true;
  }
  url::Reference ref;
  // Most links are already in their normalised form: the quick parse
  // finds those, and they are written as they stand.
  const bool plain = url::ParsePlainReference(value, ref);
  if (!plain && !url::ParseReference(value, ref)) {
    if (require_parseable_urls_) return false;
    normalized.append(value);
    return true;
  }
  if (!ref.scheme.empty()) {
    const auto it = std::find_if(schemes_.begin(), schemes_.end(),
                                 [&](const Scheme& s) { return s.name == ref.scheme; });
    if (it == schemes_.end() || (it->check != nullptr && !it->check(ref))) return false;
  } else if (!allow_relative_urls_) {
    return false;
  }
  const std::size_t before = normalized.size();
  if (plain) {
    normalized.append(value);
  } else {
    url::AppendNormalized(ref, normalized);
  }
  return !ref.scheme.empty() || normalized.size() > before;
}

bool Policy::KeepsAsItStands(const ElementRules& rules, std::string_view attribute,
                             std::string_view value, std::string& scratch) const {
  const auto it = rules.attributes.find(attribute);
  if (it == rules.attributes.end()) return false;
  // Passes appends, so a leftover from an earlier call would spoil the comparison below.
  scratch.clear();
  if (!Passes(it->second, value, scratch)) return false;
  // The comparison is with the untrimmed value, so a plain fragment reference followed by a space
  // passes the rule but yields false here.
  return !it->second.link || scratch == value;
}

}  // namespace inkfold::html
