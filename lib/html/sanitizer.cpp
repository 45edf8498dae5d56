#include "lib/html/sanitizer.h"

#include <array>
#include <vector>

#include "lib/html/tokenizer.h"
#include "lib/text/unicode.h"
#include "lib/text/utf8.h"

namespace inkfold::html {
namespace {

constexpr auto kEscape = [] {
  std::array<std::string_view, 256> t{};
  t['&'] = "&amp;";
  t['\''] = "&#39;";
  t['<'] = "&lt;";
  t['>'] = "&gt;";
  t['"'] = "&#34;";
  t['\r'] = "&#13;";
  return t;
}();
constexpr auto kEscaped = [] {
  std::array<bool, 256> t{};
  for (std::size_t c = 0; c < t.size(); ++c) t[c] = !kEscape[c].empty();
  return t;
}();

// HTML void elements: they have no end tag, so a removed one must not wait
// for one on the stack of removed tags, and a content-dropping one must not
// open a dropped region that nothing would close.
bool isVoidElement(std::string_view name) {
  static constexpr std::string_view kVoid[] = {"area", "base",  "br",     "col",   "embed", "frame", "hr",
                                               "img",  "input", "keygen", "link",  "meta",  "param", "source",
                                               "track", "wbr"};
  for (std::string_view v : kVoid)
    if (v == name) return true;
  return false;
}

bool isAllWhiteSpace(std::string_view s) {
  for (std::size_t p = 0; p < s.size();) {
    const text::Decoded d = text::DecodeUtf8(s.substr(p));
    if (!d.valid || !text::IsWhiteSpace(d.code_point)) return false;
    p += d.length;
  }
  return true;
}

// An attribute that survived filtering. Its value views the token, or, when
// `owned`, the range [begin, end) of the per-call value buffer (normalised
// links and extended rel values), which may grow while the tag is filtered.
struct KeptAttribute {
  std::string_view name;
  std::string_view value;
  bool owned = false;
  bool link = false;
  std::size_t begin = 0, end = 0;
};

class Walk {
 public:
  Walk(const Policy& policy, std::string& out) : policy_(policy), out_(out) {}

  void Run(std::string_view fragment) {
    Tokenizer tokenizer(fragment);
    Token token;
    while (tokenizer.Next(token)) {
      switch (token.type) {
        case TokenType::kText:
          if (drop_depth_ == 0) AppendEscaped(token.data, out_);
          break;
        case TokenType::kStartTag:
          startTag(token);
          break;
        case TokenType::kEndTag:
          endTag(token.data);
          break;
        case TokenType::kComment:
        case TokenType::kDoctype:
          break;
      }
    }
  }

 private:
  void startTag(const Token& token) {
    const ElementRules* rules = policy_.FindElement(token.data);
    if (rules == nullptr) {
      if (!token.self_closing && policy_.DropsContent(token.data) && !isVoidElement(token.data)) ++drop_depth_;
      return;
    }
    filterAttributes(token, *rules);
    if (kept_.empty() && !rules->bare_allowed) {
      // Wait for the end tag to remove it too; void elements have none.
      if (!token.self_closing && !isVoidElement(token.data)) removed_.push_back(rules->name);
      return;
    }
    if (drop_depth_ == 0) writeStartTag(token.data, token.self_closing);
  }

  void endTag(std::string_view name) {
    if (!removed_.empty() && removed_.back() == name) {
      removed_.pop_back();
      return;
    }
    if (policy_.FindElement(name) == nullptr) {
      if (policy_.DropsContent(name) && !isVoidElement(name) && drop_depth_ > 0) --drop_depth_;
      return;
    }
    if (drop_depth_ == 0) out_.append("</").append(name).push_back('>');
  }

  void filterAttributes(const Token& token, const ElementRules& rules) {
    kept_.clear();
    values_.clear();
    bool has_link = false;
    for (const Attribute& a : token.attributes) {
      const ValueRule* rule = nullptr;
      if (const auto it = rules.attributes.find(a.name); it != rules.attributes.end()) rule = &it->second;
      std::size_t begin = values_.size();
      bool passes = rule && policy_.Passes(*rule, a.value, values_);
      if (!passes) {
        values_.resize(begin);
        rule = policy_.FindGlobalAttribute(a.name);
        passes = rule && policy_.Passes(*rule, a.value, values_);
      }
      if (!passes) {
        values_.resize(begin);
        continue;
      }
      KeptAttribute kept{a.name, a.value};
      if (rule->link) {
        kept.owned = kept.link = true;
        kept.begin = begin;
        kept.end = values_.size();
        has_link = has_link || a.name == "href";
      }
      kept_.push_back(kept);
    }
    // Links of "a" and "area" carry rel="nofollow": an existing rel gains it
    // unless it already holds it, else it is added last.
    if (has_link && policy_.require_nofollow() && (token.data == "a" || token.data == "area")) {
      bool has_rel = false;
      for (KeptAttribute& k : kept_) {
        if (k.name != "rel") continue;
        has_rel = true;
        const std::string_view value = k.owned ? std::string_view(values_).substr(k.begin, k.end - k.begin) : k.value;
        if (value.find("nofollow") != std::string_view::npos) continue;
        const std::size_t begin = values_.size();
        values_.append(value).append(" nofollow");
        k.owned = true;
        k.begin = begin;
        k.end = values_.size();
      }
      if (!has_rel) kept_.push_back({"rel", "nofollow"});
    }
  }

  void writeStartTag(std::string_view name, bool self_closing) {
    out_.push_back('<');
    out_.append(name);
    for (const KeptAttribute& k : kept_) {
      out_.push_back(' ');
      out_.append(k.name).append("=\"");
      AppendEscaped(k.owned ? std::string_view(values_).substr(k.begin, k.end - k.begin) : k.value, out_);
      out_.push_back('"');
    }
    out_.append(self_closing ? "/>" : ">");
  }

  const Policy& policy_;
  std::string& out_;
  std::size_t drop_depth_ = 0;
  // Names of start tags removed for want of attributes. They view the
  // policy's own names (FindElement found them), so they outlive the token.
  std::vector<std::string_view> removed_;
  std::vector<KeptAttribute> kept_;
  std::string values_;
};

}  // namespace

void AppendEscaped(std::string_view text, std::string& out) {
  const char* const data = text.data();
  const std::size_t size = text.size();
  std::size_t run = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (!kEscaped[static_cast<unsigned char>(data[i])]) continue;
    out.append(data + run, i - run).append(kEscape[static_cast<unsigned char>(data[i])]);
    run = i + 1;
  }
  out.append(data + run, size - run);
}

std::string Sanitize(const Policy& policy, std::string_view fragment) {
  if (isAllWhiteSpace(fragment)) return std::string(fragment);
  std::string out;
  out.reserve(fragment.size() + fragment.size() / 8);
  Walk(policy, out).Run(fragment);
  return out;
}

}  // namespace inkfold::html
