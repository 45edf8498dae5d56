#pragma once
// An HTML5 tokenizer for a fragment with no context element, starting in the
// data state. It is a pull tokenizer: each Next() call yields one token.
//
// What it follows: the HTML5 tokenization states for tags, attributes,
// comments, bogus comments, doctypes, character references (the full named
// table, numeric references with the Windows-1252 remap), RCDATA, RAWTEXT,
// script data (escaped and double-escaped) and PLAINTEXT. It switches state
// itself after the start tag of iframe, noembed, noframes, noscript, script,
// style, textarea, title, xmp and plaintext (self-closing or not), as a tree
// builder driving a fragment tokenizer would.
//
// Where it differs from HTML5, on purpose: repeated attributes are all kept
// in order; NUL stays NUL in tag names and attributes (it becomes U+FFFD in
// the text of raw-text, RCDATA and PLAINTEXT content, in comments and in
// doctype names); "</>" is an empty comment; a start tag whose last byte
// before ">" is "/" is self-closing even when that "/" ends an unquoted
// value. Parse errors are not reported.
//
// Cost: linear in the input. A fragment holding CR is copied once to
// normalise line ends; otherwise tokens view the input or a scratch buffer
// that the tokenizer reuses, so steady-state tokenizing does not allocate.

#include <cstddef>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace inkfold::html {

enum class TokenType {
  kText,      // data: the text, character references decoded where they apply
  kStartTag,  // data: lower-case name; attributes; self_closing
  kEndTag,    // data: lower-case name (attributes of end tags are dropped)
  kComment,   // data: the comment's text
  kDoctype,   // data: lower-case name, empty when missing
};

struct Attribute {
  std::string_view name;   // lower-case (ASCII letters only)
  std::string_view value;  // character references decoded; empty without "="
};

struct Token {
  TokenType type = TokenType::kText;
  std::string_view data;
  std::span<const Attribute> attributes;  // start tags only
  bool self_closing = false;              // start tags only
};

// The text states the tokenizer can be started in. Data is the normal
// start; the others serve callers that tokenize the content of one element.
enum class TextState { kData, kRcdata, kRawText, kScriptData, kPlainText };

class Tokenizer {
 public:
  // `input` must outlive the tokenizer.
  explicit Tokenizer(std::string_view input) : Tokenizer(input, TextState::kData, {}) {}
  // Starts in `state`; `end_tag_name` (lower-case) names the element whose
  // end tag leaves an RCDATA, RAWTEXT or script-data state (empty: none).
  Tokenizer(std::string_view input, TextState state, std::string_view end_tag_name);

  // Starts again on `input` as if newly constructed, keeping the storage
  // of its buffers.
  void Reset(std::string_view input, TextState state, std::string_view end_tag_name);

  Tokenizer(const Tokenizer&) = delete;
  Tokenizer& operator=(const Tokenizer&) = delete;

  // Reads the next token into `token` and returns true, or returns false at
  // the end of input. The views in `token` stay valid until the next call.
  // A tag cut off by the end of input yields no token.
  bool Next(Token& token);

  // For callers that remember what they made of a tag. A tag read in the
  // data state that ends at the first ">" after its "<" and leaves the
  // tokenizer in the data state is a function of those bytes alone: the
  // same bytes at the same point tokenize the same way.
  //
  // When the next token may be a tag (data state, "<" then a letter or "/"),
  // the bytes from its "<" up to the first ">" after it, else empty.
  std::string_view PendingTagBytes() const {
    if (state_ != TextState::kData || pos_ + 2 >= in_.size() || in_[pos_] != '<') return {};
    const char c = in_[pos_ + 1];
    if (!isAsciiAlpha(c) && !(c == '/' && isAsciiAlpha(in_[pos_ + 2]))) return {};
    const void* gt = std::memchr(in_.data() + pos_ + 2, '>', in_.size() - pos_ - 2);
    if (gt == nullptr) return {};
    return in_.substr(pos_, static_cast<const char*>(gt) - (in_.data() + pos_) + 1);
  }
  // After a Next() that returned a start or end tag: the bytes of that tag
  // when it left the tokenizer in the data state, else empty. When they
  // equal the PendingTagBytes() taken just before that Next(), the tag is
  // such a tag.
  std::string_view LastTagBytes() const {
    return last_tag_begin_ == kNoTag ? std::string_view()
                                     : in_.substr(last_tag_begin_, pos_ - last_tag_begin_);
  }
  // Steps over the next `length` bytes, the PendingTagBytes() of a tag whose
  // bytes the caller has seen as LastTagBytes(); no token is made of them.
  void SkipTag(std::size_t length) { pos_ += length; }

  // For callers that tokenize input arriving in pieces: the input as it is
  // tokenized (CR LF and lone CR turned into LF), where the next token
  // begins in it, and the text state that token is read in with the name of
  // the end tag that leaves it. A tokenizer constructed on the rest of the
  // input from there, in that state, reads the same tokens.
  std::string_view Input() const { return in_; }
  std::size_t Position() const { return pos_; }
  TextState State() const { return state_; }
  std::string_view EndTagName() const { return end_tag_name_; }
  // Whether the next token is text read in the data state, and where that
  // text ends; a caller that has made its own of those bytes steps over
  // them with SkipText(). The text's character references end inside it.
  bool AtDataText() const {
    return state_ == TextState::kData && pos_ < in_.size() &&
           !(in_[pos_] == '<' && startsMarkup(pos_));
  }
  bool StartsMarkup(std::size_t lt) const { return startsMarkup(lt); }
  void SkipText(std::size_t end) { pos_ = end; }

 private:
  static bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

  struct AttributeSpan {
    std::size_t name_begin, name_end, value_begin, value_end;
  };

  bool nextText(Token& token);
  bool nextRawText(Token& token);
  bool nextMarkup(Token& token);
  // Tag open state and end tag open state: does the "<" at `lt` begin
  // markup (a tag, comment, doctype or bogus comment) rather than text?
  bool startsMarkup(std::size_t lt) const {
    if (lt + 1 >= in_.size()) return false;  // "<" at the end is text
    const char c = in_[lt + 1];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '!' || c == '?') return true;
    // "</" at the very end is text; "</" before anything else is markup.
    return c == '/' && lt + 2 < in_.size();
  }
  bool readTag(std::size_t name_begin, bool end_tag, Token& token);
  void readComment(std::size_t begin, Token& token);
  void readBogusComment(std::size_t begin, Token& token);
  void readDoctype(std::size_t begin, Token& token);
  std::size_t findRawTextEnd(std::size_t begin) const;
  std::size_t findScriptDataEnd(std::size_t begin) const;
  bool isAppropriateEndTag(std::size_t lt) const;
  void enterTextStateFor(std::string_view tag_name);
  void appendLower(std::string_view s);

  std::string normalized_;  // the input with CR LF and CR turned into LF, when it held CR
  std::string_view in_;
  std::size_t pos_ = 0;
  static constexpr std::size_t kNoTag = ~std::size_t{0};
  std::size_t last_tag_begin_ = kNoTag;  // where the last tag began, for LastTagBytes()
  TextState state_;
  std::string end_tag_name_;
  std::string scratch_;
  std::vector<AttributeSpan> spans_;
  std::vector<Attribute> attributes_;
};

// Appends `text` to `out` with character references decoded as in text
// content (`in_attribute` false) or in an attribute value (true).
void AppendDecoded(std::string_view text, bool in_attribute, std::string& out);

}  // namespace inkfold::html
