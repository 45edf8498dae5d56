// Runs the html5lib tokenizer tests that apply to this tokenizer.
//
// Not applicable, and skipped:
// - xmlViolation.test: expects the output coerced to an XML infoset.
// - "CDATA section state" runs: there is no foreign content, so "<![CDATA["
//   is always a bogus comment.
// - Inputs with lone surrogates: a fragment is UTF-8, which cannot hold them.
// - "</>" (missing-end-tag-name): read here as an empty comment; HTML5
//   drops it. Comments are never written, so the output is the same.
// - NUL inside a tag name or attribute (unexpected-null-character with U+FFFD
//   in a tag): kept as NUL here, HTML5 gives U+FFFD.
// - An unquoted value ending in "/" right before ">" (<a a=a/>): here the
//   tag is self-closing, as it is for every tag whose last byte before ">"
//   is "/"; HTML5 says it is not.
// Compared differently:
// - Parse errors are not reported, so only tokens are compared.
// - DOCTYPE tokens are compared by name only (identifiers and the quirks
//   flag are not kept, since a doctype is never written).
// - Repeated attributes are all kept here (HTML5 keeps the first), so the
//   first occurrence of each name is compared with the expected object.
// - RCDATA, RAWTEXT, script data and PLAINTEXT runs start the tokenizer in
//   that state with "lastStartTag" as the name of the closing element.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/html/tokenizer.h"
#include "tests/support/json.h"

namespace inkfold::html {
namespace {

using testing::Json;

std::string attributesKey(std::vector<std::pair<std::string, std::string>> attrs) {
  std::sort(attrs.begin(), attrs.end());
  std::string out;
  for (const auto& [k, v] : attrs) out += " " + k + "=" + v;
  return out;
}

std::vector<std::string> tokenize(std::string_view input, TextState state,
                                  std::string_view last_start_tag) {
  std::vector<std::string> out;
  Tokenizer tokenizer(input, state, last_start_tag);
  Token t;
  while (tokenizer.Next(t)) {
    switch (t.type) {
      case TokenType::kText:
        if (!out.empty() && out.back().starts_with("Character:")) {
          out.back() += t.data;
        } else {
          out.push_back("Character:" + std::string(t.data));
        }
        break;
      case TokenType::kStartTag: {
        std::vector<std::pair<std::string, std::string>> attrs;
        for (const Attribute& a : t.attributes) {
          const bool seen = std::any_of(attrs.begin(), attrs.end(),
                                        [&](const auto& p) { return p.first == a.name; });
          if (!seen) attrs.emplace_back(a.name, a.value);
        }
        out.push_back("StartTag:" + std::string(t.data) + attributesKey(attrs) +
                      (t.self_closing ? " /" : ""));
        break;
      }
      case TokenType::kEndTag:
        out.push_back("EndTag:" + std::string(t.data));
        break;
      case TokenType::kComment:
        out.push_back("Comment:" + std::string(t.data));
        break;
      case TokenType::kDoctype:
        out.push_back("DOCTYPE:" + std::string(t.data));
        break;
    }
  }
  return out;
}

std::vector<std::string> expectedTokens(const Json& output, bool double_escaped) {
  auto str = [&](const Json& j) {
    return double_escaped ? testing::UnescapeUnicode(j.string, nullptr) : j.string;
  };
  std::vector<std::string> out;
  for (const Json& token : output.array) {
    const std::string& type = token.array[0].string;
    if (type == "Character") {
      if (!out.empty() && out.back().starts_with("Character:")) {
        out.back() += str(token.array[1]);
      } else {
        out.push_back("Character:" + str(token.array[1]));
      }
    } else if (type == "StartTag") {
      std::vector<std::pair<std::string, std::string>> attrs;
      for (const auto& [k, v] : token.array[2].object)
        attrs.emplace_back(double_escaped ? testing::UnescapeUnicode(k, nullptr) : k, str(v));
      const bool self_closing = token.array.size() > 3 && token.array[3].boolean;
      out.push_back("StartTag:" + str(token.array[1]) + attributesKey(attrs) +
                    (self_closing ? " /" : ""));
    } else if (type == "EndTag") {
      out.push_back("EndTag:" + str(token.array[1]));
    } else if (type == "Comment") {
      out.push_back("Comment:" + str(token.array[1]));
    } else if (type == "DOCTYPE") {
      out.push_back("DOCTYPE:" + (token.array[1].is_null() ? std::string() : str(token.array[1])));
    }
  }
  return out;
}

bool hasError(const Json& test, std::string_view code) {
  const Json* errors = test.find("errors");
  if (!errors) return false;
  return std::any_of(errors->array.begin(), errors->array.end(), [&](const Json& e) {
    const Json* c = e.find("code");
    return c && c->string == code;
  });
}

// The ways this tokenizer departs from HTML5 on purpose (see the top).
bool departsOnPurpose(const Json& test, const std::string& input,
                      const std::vector<std::string>& expected) {
  if (hasError(test, "missing-end-tag-name")) return true;
  if (hasError(test, "unexpected-null-character")) {
    for (const std::string& t : expected)
      if ((t.starts_with("StartTag:") || t.starts_with("EndTag:")) &&
          t.find("\xEF\xBF\xBD") != std::string::npos)
        return true;
  }
  // An unquoted attribute value ending in "/" right before ">".
  for (std::size_t i = input.find("/>"); i != std::string::npos; i = input.find("/>", i + 1)) {
    const std::size_t eq = input.rfind('=', i);
    const std::size_t lt = input.rfind('<', i);
    if (eq != std::string::npos && (lt == std::string::npos || eq > lt) &&
        input.find_first_of(" \t\n\f\"'", eq) > i)
      return true;
  }
  return false;
}

struct Counts {
  int run = 0, skipped = 0;
};

void runFile(const std::filesystem::path& path, Counts& counts) {
  std::string text;
  ASSERT_TRUE(testing::ReadFile(path.string(), &text)) << path;
  testing::JsonReader reader(text);
  const Json root = reader.Parse();
  ASSERT_TRUE(reader.ok()) << path;
  const Json* tests = root.find("tests");
  ASSERT_NE(tests, nullptr) << path;
  for (const Json& test : tests->array) {
    const std::string description = test.find("description")->string;
    const Json* de = test.find("doubleEscaped");
    const bool double_escaped = de && de->boolean;
    bool lone_surrogate = false;
    std::string input = test.find("input")->string;
    if (double_escaped) input = testing::UnescapeUnicode(input, &lone_surrogate);
    std::vector<std::string> states = {"Data state"};
    if (const Json* s = test.find("initialStates")) {
      states.clear();
      for (const Json& j : s->array) states.push_back(j.string);
    }
    const Json* last = test.find("lastStartTag");
    const std::string last_start_tag = last ? last->string : "";
    const std::vector<std::string> expected = expectedTokens(*test.find("output"), double_escaped);
    for (const std::string& state_name : states) {
      TextState state;
      if (state_name == "Data state")
        state = TextState::kData;
      else if (state_name == "RCDATA state")
        state = TextState::kRcdata;
      else if (state_name == "RAWTEXT state")
        state = TextState::kRawText;
      else if (state_name == "Script data state")
        state = TextState::kScriptData;
      else if (state_name == "PLAINTEXT state")
        state = TextState::kPlainText;
      else {
        ++counts.skipped;  // CDATA section state
        continue;
      }
      if (lone_surrogate || departsOnPurpose(test, input, expected)) {
        ++counts.skipped;
        continue;
      }
      ++counts.run;
      EXPECT_EQ(tokenize(input, state, last_start_tag), expected)
          << path.filename() << ": " << description << " [" << state_name << "]";
    }
  }
}

TEST(TokenizerConformance, Html5libTokenizerTests) {
  const std::filesystem::path dir =
      std::filesystem::path(INKFOLD_TEST_DATA_DIR) / "html5lib-tokenizer";
  Counts counts;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".test" || entry.path().filename() == "xmlViolation.test")
      continue;
    ++files;
    runFile(entry.path(), counts);
  }
  EXPECT_EQ(files, 13);
  // Guards against the runner silently skipping most of the data.
  EXPECT_GT(counts.run, 6900);
  RecordProperty("runs", counts.run);
  RecordProperty("skipped", counts.skipped);
  std::printf("html5lib tokenizer runs: %d, skipped: %d\n", counts.run, counts.skipped);
}

}  // namespace
}  // namespace inkfold::html
