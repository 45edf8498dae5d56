/*
 * Expands one macro list twice, into an enum of tag names and an array of tag bytes, so that a
 * tag's enum value is also its index in the array. Writers name a tag by that value; PageOut::Tag
 * checks it against the table's size and appends the bytes found there. Headings and table cells
 * can be picked by adding an offset to the first tag of their run, which makes the order of those
 * rows part of the contract. The longest tag's length is worked out as well, because SpanWriter
 * copies tags at a fixed width. The tables are constants built at compile time, so there is no
 * set-up to run first.
 */
#pragma once
// The renderers' own tags: every tag that the base renderer, the page hooks
// and the highlighters write with no author text in them. It is the one
// table both of what they may write as it stands (PageOut::Tag) and of what
// the sanitizer is asked to copy as it stands (the trusted tags), so the two
// cannot drift apart.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace inkfold::markdown {

// Name, then the tag's bytes.
#define INKFOLD_OWN_TAGS(X)                                                   \
  /* The base markup. Headings and cells are kept in order: they are      */  \
  /* indexed by level and alignment.                                       */ \
  X(kP, "<p>")                                                                \
  X(kPEnd, "</p>")                                                            \
  X(kH1, "<h1>")                                                              \
  X(kH2, "<h2>")                                                              \
  X(kH3, "<h3>")                                                              \
  X(kH4, "<h4>")                                                              \
  X(kH5, "<h5>")                                                              \
  X(kH6, "<h6>")                                                              \
  X(kH1End, "</h1>")                                                          \
  X(kH2End, "</h2>")                                                          \
  X(kH3End, "</h3>")                                                          \
  X(kH4End, "</h4>")                                                          \
  X(kH5End, "</h5>")                                                          \
  X(kH6End, "</h6>")                                                          \
  X(kUl, "<ul>")                                                              \
  X(kUlEnd, "</ul>")                                                          \
  X(kOl, "<ol>")                                                              \
  X(kOlEnd, "</ol>")                                                          \
  X(kLi, "<li>")                                                              \
  X(kLiEnd, "</li>")                                                          \
  X(kEm, "<em>")                                                              \
  X(kEmEnd, "</em>")                                                          \
  X(kStrong, "<strong>")                                                      \
  X(kStrongEnd, "</strong>")                                                  \
  X(kDel, "<del>")                                                            \
  X(kDelEnd, "</del>")                                                        \
  X(kCode, "<code>")                                                          \
  X(kCodeEnd, "</code>")                                                      \
  X(kPre, "<pre>")                                                            \
  X(kPreEnd, "</pre>")                                                        \
  X(kBlockquote, "<blockquote>")                                              \
  X(kBlockquoteEnd, "</blockquote>")                                          \
  X(kHr, "<hr>")                                                              \
  X(kBr, "<br>")                                                              \
  X(kAEnd, "</a>")                                                            \
  X(kTable, "<table>")                                                        \
  X(kTableEnd, "</table>")                                                    \
  X(kThead, "<thead>")                                                        \
  X(kTheadEnd, "</thead>")                                                    \
  X(kTbody, "<tbody>")                                                        \
  X(kTbodyEnd, "</tbody>")                                                    \
  X(kTr, "<tr>")                                                              \
  X(kTrEnd, "</tr>")                                                          \
  X(kTh, "<th>")                                                              \
  X(kThLeft, "<th align=\"left\">")                                           \
  X(kThRight, "<th align=\"right\">")                                         \
  X(kThCenter, "<th align=\"center\">")                                       \
  X(kThEnd, "</th>")                                                          \
  X(kTd, "<td>")                                                              \
  X(kTdLeft, "<td align=\"left\">")                                           \
  X(kTdRight, "<td align=\"right\">")                                         \
  X(kTdCenter, "<td align=\"center\">")                                       \
  X(kTdEnd, "</td>")                                                          \
  /* The page hooks: the anchor's icon, the task boxes, the code          */  \
  /* container's end.                                                      */ \
  X(kLinkIcon, "<span class=\"octicon octicon-link\">")                       \
  X(kSpanEnd, "</span>")                                                      \
  X(kDivEnd, "</div>")                                                        \
  X(kOpenBox, "<input type=\"checkbox\" disabled=\"\">")                      \
  X(kDoneBox, "<input type=\"checkbox\" checked=\"\" disabled=\"\">")         \
  /* The diff highlighter's spans.                                         */ \
  X(kDiffHunk, "<span class=\"gu input-block\">")                             \
  X(kDiffHeader, "<span class=\"gh input-block\">")                           \
  X(kDiffRemoved, "<span class=\"gd input-block\">")                          \
  X(kDiffAdded, "<span class=\"gi input-block\">")                            \
  X(kDiffChanged, "<span class=\"x\">")                                       \
  /* The source highlighters' spans: Go's classes, then the generic ones  */  \
  /* (the last four are shared).                                           */ \
  X(kGoString, "<span class=\"s\">")                                          \
  X(kGoKeyword, "<span class=\"k\">")                                         \
  X(kGoComment, "<span class=\"c\">")                                         \
  X(kGoName, "<span class=\"n\">")                                            \
  X(kGoLiteral, "<span class=\"o\">")                                         \
  X(kGoPunctuation, "<span class=\"p\">")                                     \
  X(kGoNumber, "<span class=\"m\">")                                          \
  X(kString, "<span class=\"str\">")                                          \
  X(kKeyword, "<span class=\"kwd\">")                                         \
  X(kComment, "<span class=\"com\">")                                         \
  X(kTypeName, "<span class=\"typ\">")                                        \
  X(kLiteral, "<span class=\"lit\">")                                         \
  X(kPunctuation, "<span class=\"pun\">")                                     \
  X(kPlainText, "<span class=\"pln\">")                                       \
  X(kNumber, "<span class=\"dec\">")                                          \
  X(kTag, "<span class=\"tag\">")                                             \
  X(kMarkupTag, "<span class=\"htm\">")                                       \
  X(kAttributeName, "<span class=\"atn\">")                                   \
  X(kAttributeValue, "<span class=\"atv\">")

// Values run from 0 without gaps, in the order of the list: kP is 0, kPEnd is 1 and kH1 is 2. No
// row may be given a value of its own, since the value is used directly as an index. A new row
// shifts those after it, which is harmless to code that uses the names, but it must not split a
// heading or cell run. The one-byte type limits the table to 256 rows; one more would not compile.
enum class OwnTag : std::uint8_t {
// Keeps the name and drops the bytes. The helper macro is undefined again after use, so only the
// list macro itself stays visible to files that include this one.
#define INKFOLD_OWN_TAG_NAME(name, bytes) name,
  INKFOLD_OWN_TAGS(INKFOLD_OWN_TAG_NAME)
#undef INKFOLD_OWN_TAG_NAME
};

// The element type and the length are deduced from the expanded list, so a new row needs no count
// changed by hand. Each view points at a string literal, which lives as long as the program, and
// its size leaves out the terminating NUL. End tags must be spelled exactly "</name>":
// PageOut::checkWaiting drops two bytes in front and one behind to get the element's name, so the
// 13 bytes of "</blockquote>" give the 10 of "blockquote".
inline constexpr std::array kOwnTags = {
#define INKFOLD_OWN_TAG_BYTES(name, bytes) std::string_view(bytes),
    INKFOLD_OWN_TAGS(INKFOLD_OWN_TAG_BYTES)
#undef INKFOLD_OWN_TAG_BYTES
};
// The bound that PageOut::Tag and SpanWriter::Span test a tag against before they index with it,
// and the number of rows in the padded copy of the table.
inline constexpr std::size_t kOwnTagCount = kOwnTags.size();

// Does no range check of its own: `tag` must be below kOwnTagCount, or the read is out of bounds.
// PageOut::Tag makes that check before its path reaches this through checkWaiting.
constexpr std::string_view BytesOf(OwnTag tag) { return kOwnTags[static_cast<std::size_t>(tag)]; }

// The tag `n` places after `first` (a heading's level, a cell's alignment).
constexpr OwnTag OwnTagAfter(OwnTag first, std::size_t n) {
  // With kH1 at 2, an `n` of 2 gives 4, which is kH3, so a heading's offset is its level less one.
  // The caller must keep `n` inside the run: kH1 plus 6 is already the end tag kH1End, a valid
  // table entry that a later range check accepts. The sum is narrowed to the enum's single byte,
  // so one above 255 would wrap round to a low value.
  return static_cast<OwnTag>(static_cast<std::size_t>(first) + n);
}

// The orders the renderers index by: levels, then alignments and the end.
static_assert(OwnTagAfter(OwnTag::kH1, 6) == OwnTag::kH1End &&
              OwnTagAfter(OwnTag::kTh, 4) == OwnTag::kThEnd &&
              OwnTagAfter(OwnTag::kTd, 4) == OwnTag::kTdEnd);

// The longest own tag, for writers that copy tags in fixed-size moves.
inline constexpr std::size_t kLongestOwnTag = [] {
  // Zero is below any tag's length, so the first row always replaces it.
  std::size_t longest = 0;
  // As the list stands, the result is 46, the length of the ticked task box's tag (kDoneBox).
  for (const std::string_view tag : kOwnTags) longest = tag.size() > longest ? tag.size() : longest;
  // The result is checked at compile time against the 48 bytes of kPaddedTagWidth in page_out.h.
  // SpanWriter::Span copies that full width whatever the tag's real size and then advances by the
  // real size, so a tag longer than 48 bytes stops the build until the width is raised.
  return longest;
}();

}  // namespace inkfold::markdown
