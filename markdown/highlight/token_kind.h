#pragma once
// The kinds a highlighter gives its tokens, and the class sets that turn a
// kind into the class name of its span. Both class sets are constant tables.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace inkfold::highlight {

enum class TokenKind : std::uint8_t {
  kWhiteSpace,
  kString,
  kKeyword,
  kComment,
  kTypeName,
  kLiteral,
  kPunctuation,
  kPlainText,
  kTag,
  kMarkupTag,
  kAttributeName,
  kAttributeValue,
  kNumber,
};
inline constexpr std::size_t kTokenKindCount = 13;

// The class of each kind's span, indexed by TokenKind, kept as the whole
// opening tag so a span costs one append; an empty tag means no span.
struct ClassSet {
  std::array<std::string_view, kTokenKindCount> open_tags;

  constexpr std::string_view OpenTag(TokenKind kind) const {
    return open_tags[static_cast<std::size_t>(kind)];
  }
  // The class name alone; empty for no class.
  constexpr std::string_view Name(TokenKind kind) const {
    const std::string_view tag = OpenTag(kind);
    return tag.empty() ? tag : tag.substr(kOpenPrefix.size(), tag.size() - kOpenPrefix.size() - 2);
  }

  static constexpr std::string_view kOpenPrefix = "<span class=\"";
};

#define INKFOLD_SPAN_OPEN(name) "<span class=\"" name "\">"

// The classes the stylesheet styles inside the highlight container.
inline constexpr ClassSet kGoClasses = {{
    "",                        // white space
    INKFOLD_SPAN_OPEN("s"),    // string
    INKFOLD_SPAN_OPEN("k"),    // keyword
    INKFOLD_SPAN_OPEN("c"),    // comment
    INKFOLD_SPAN_OPEN("n"),    // type name
    INKFOLD_SPAN_OPEN("o"),    // literal
    INKFOLD_SPAN_OPEN("p"),    // punctuation
    INKFOLD_SPAN_OPEN("n"),    // plain text
    INKFOLD_SPAN_OPEN("tag"),  // tag
    INKFOLD_SPAN_OPEN("htm"),  // markup tag
    INKFOLD_SPAN_OPEN("atn"),  // attribute name
    INKFOLD_SPAN_OPEN("atv"),  // attribute value
    INKFOLD_SPAN_OPEN("m"),    // number
}};

// The classes the stylesheet styles anywhere, plain code elements included.
inline constexpr ClassSet kGenericClasses = {{
    "",                        // white space
    INKFOLD_SPAN_OPEN("str"),  // string
    INKFOLD_SPAN_OPEN("kwd"),  // keyword
    INKFOLD_SPAN_OPEN("com"),  // comment
    INKFOLD_SPAN_OPEN("typ"),  // type name
    INKFOLD_SPAN_OPEN("lit"),  // literal
    INKFOLD_SPAN_OPEN("pun"),  // punctuation
    INKFOLD_SPAN_OPEN("pln"),  // plain text
    INKFOLD_SPAN_OPEN("tag"),  // tag
    INKFOLD_SPAN_OPEN("htm"),  // markup tag
    INKFOLD_SPAN_OPEN("atn"),  // attribute name
    INKFOLD_SPAN_OPEN("atv"),  // attribute value
    INKFOLD_SPAN_OPEN("dec"),  // number
}};

#undef INKFOLD_SPAN_OPEN

static_assert(kGoClasses.Name(TokenKind::kNumber) == "m" &&
              kGenericClasses.Name(TokenKind::kAttributeValue) == "atv");

}  // namespace inkfold::highlight
