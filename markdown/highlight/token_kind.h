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

// Class name per kind, indexed by TokenKind; empty means no span at all.
using ClassSet = std::array<std::string_view, kTokenKindCount>;

// The classes the stylesheet styles inside the highlight container.
inline constexpr ClassSet kGoClasses = {
    "",     // white space
    "s",    // string
    "k",    // keyword
    "c",    // comment
    "n",    // type name
    "o",    // literal
    "p",    // punctuation
    "n",    // plain text
    "tag",  // tag
    "htm",  // markup tag
    "atn",  // attribute name
    "atv",  // attribute value
    "m",    // number
};

// The classes the stylesheet styles anywhere, plain code elements included.
inline constexpr ClassSet kGenericClasses = {
    "",     // white space
    "str",  // string
    "kwd",  // keyword
    "com",  // comment
    "typ",  // type name
    "lit",  // literal
    "pun",  // punctuation
    "pln",  // plain text
    "tag",  // tag
    "htm",  // markup tag
    "atn",  // attribute name
    "atv",  // attribute value
    "dec",  // number
};

}  // namespace inkfold::highlight
