#pragma once
// Checks what a sanitized fragment may hold under a policy: tokenized again,
// every tag is of an allowed element, every attribute passes its rule, every
// link is already in normalised form, links of "a" and "area" carry
// rel="nofollow", no comment or doctype is left, and sanitizing it again
// changes nothing. Used by the tests and the sanitizer fuzz target.

#include <string>
#include <string_view>

#include "lib/html/policy.h"
#include "lib/html/sanitizer.h"
#include "lib/html/tokenizer.h"

namespace inkfold::testing {

// An empty result means the output is sound; otherwise it says what is wrong.
inline std::string CheckSanitized(const html::Policy& policy, std::string_view output) {
  html::Tokenizer tokenizer(output);
  html::Token t;
  std::string normalized;
  while (tokenizer.Next(t)) {
    if (t.type == html::TokenType::kComment || t.type == html::TokenType::kDoctype)
      return "comment or doctype written";
    if (t.type == html::TokenType::kText) continue;
    const html::ElementRules* rules = policy.FindElement(t.data);
    if (rules == nullptr) return "element not allowed: " + std::string(t.data);
    if (t.type == html::TokenType::kEndTag) continue;
    if (t.attributes.empty() && !rules->bare_allowed)
      return "element kept without attributes: " + std::string(t.data);
    bool has_href = false, has_nofollow = false;
    for (const html::Attribute& a : t.attributes) {
      const auto it = rules->attributes.find(a.name);
      const html::ValueRule* rule = it == rules->attributes.end() ? nullptr : &it->second;
      normalized.clear();
      bool passes = rule && policy.Passes(*rule, a.value, normalized);
      if (!passes) {
        rule = policy.FindGlobalAttribute(a.name);
        normalized.clear();
        passes = rule && policy.Passes(*rule, a.value, normalized);
      }
      if (!passes)
        return "attribute not allowed: " + std::string(t.data) + " " + std::string(a.name) + "=" +
               std::string(a.value);
      if (rule->link && normalized != a.value)
        return "link not in normalised form: " + std::string(a.value);
      if (rule->link && a.name == "href") has_href = true;
      if (a.name == "rel" && a.value.find("nofollow") != std::string_view::npos)
        has_nofollow = true;
    }
    if (has_href && (t.data == "a" || t.data == "area") && !has_nofollow)
      return "link without nofollow";
  }
  if (html::Sanitize(policy, output) != output) return "sanitizing again changes the output";
  return {};
}

}  // namespace inkfold::testing
