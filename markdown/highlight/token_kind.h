#pragma once
// The kinds a highlighter gives its tokens, and the class sets that turn a
// kind into the class name of its span. Both class sets are constant tables.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "markdown/page_out/own_tags.h"

namespace inkfold::highlight {

using markdown::OwnTag;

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

// The span of each kind, indexed by TokenKind: one of the renderers' own
// tags, or none (white space).
struct ClassSet {
  std::array<OwnTag, kTokenKindCount> tags;
  std::array<bool, kTokenKindCount> spanned;

  constexpr OwnTag Tag(TokenKind kind) const { return tags[static_cast<std::size_t>(kind)]; }
  constexpr bool Spanned(TokenKind kind) const { return spanned[static_cast<std::size_t>(kind)]; }
  constexpr std::string_view OpenTag(TokenKind kind) const {
    return Spanned(kind) ? BytesOf(Tag(kind)) : std::string_view();
  }
  // The class name alone; empty for no class.
  constexpr std::string_view Name(TokenKind kind) const {
    const std::string_view tag = OpenTag(kind);
    return tag.empty() ? tag : tag.substr(kOpenPrefix.size(), tag.size() - kOpenPrefix.size() - 2);
  }

  static constexpr std::string_view kOpenPrefix = "<span class=\"";
};

// Every kind but white space has a span.
inline constexpr std::array<bool, kTokenKindCount> kSpannedKinds = {
    false, true, true, true, true, true, true, true, true, true, true, true, true};

// The classes the stylesheet styles inside the highlight container.
inline constexpr ClassSet kGoClasses = {{
                                            OwnTag::kSpanEnd,         // white space: none
                                            OwnTag::kGoString,        // string
                                            OwnTag::kGoKeyword,       // keyword
                                            OwnTag::kGoComment,       // comment
                                            OwnTag::kGoName,          // type name
                                            OwnTag::kGoLiteral,       // literal
                                            OwnTag::kGoPunctuation,   // punctuation
                                            OwnTag::kGoName,          // plain text
                                            OwnTag::kTag,             // tag
                                            OwnTag::kMarkupTag,       // markup tag
                                            OwnTag::kAttributeName,   // attribute name
                                            OwnTag::kAttributeValue,  // attribute value
                                            OwnTag::kGoNumber,        // number
                                        },
                                        kSpannedKinds};

// The classes the stylesheet styles anywhere, plain code elements included.
inline constexpr ClassSet kGenericClasses = {{
                                                 OwnTag::kSpanEnd,         // white space: none
                                                 OwnTag::kString,          // string
                                                 OwnTag::kKeyword,         // keyword
                                                 OwnTag::kComment,         // comment
                                                 OwnTag::kTypeName,        // type name
                                                 OwnTag::kLiteral,         // literal
                                                 OwnTag::kPunctuation,     // punctuation
                                                 OwnTag::kPlainText,       // plain text
                                                 OwnTag::kTag,             // tag
                                                 OwnTag::kMarkupTag,       // markup tag
                                                 OwnTag::kAttributeName,   // attribute name
                                                 OwnTag::kAttributeValue,  // attribute value
                                                 OwnTag::kNumber,          // number
                                             },
                                             kSpannedKinds};

static_assert(kGoClasses.Name(TokenKind::kNumber) == "m" &&
              kGenericClasses.Name(TokenKind::kAttributeValue) == "atv" &&
              kGoClasses.Name(TokenKind::kPlainText) == "n");

}  // namespace inkfold::highlight
