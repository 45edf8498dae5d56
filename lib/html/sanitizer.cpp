// The sanitizing walk over a fragment's tokens, and the sanitizers built on
// it: whole, streaming and piece by piece. The walk's memo of tags is in
// tag_memo.h and the index of trusted tags in trusted_tags.h.
#include "lib/html/sanitizer.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "lib/html/sanitizer_internal.h"
#include "lib/html/tag_memo.h"
#include "lib/html/tokenizer.h"
#include "lib/html/tokenizer_internal.h"
#include "lib/text/byte_scan.h"
#include "lib/text/escape.h"
#include "lib/text/unicode.h"
#include "lib/text/utf8.h"

namespace inkfold::html {
namespace {

constexpr text::EscapeTable kEscape = text::MakeEscapeTable({
    {'&', "&amp;"},
    {'\'', "&#39;"},
    {'<', "&lt;"},
    {'>', "&gt;"},
    {'"', "&#34;"},
    {'\r', "&#13;"},
});

// HTML void elements: they have no end tag, so a removed one must not wait
// for one on the stack of removed tags, and a content-dropping one must not
// open a dropped region that nothing would close.
bool isVoidElement(std::string_view name) {
  static constexpr std::string_view kVoid[] = {
      "area",  "base",   "br",   "col",  "embed", "frame",  "hr",    "img",
      "input", "keygen", "link", "meta", "param", "source", "track", "wbr"};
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

}  // namespace

class StreamingSanitizer::Walk {
 public:
  Walk(const Policy& policy, std::string& out, const TrustedTags* trusted = nullptr)
      : policy_(policy), out_(out), trusted_(trusted) {}

  // Whether the walk is where it began: in the data state (see Resting),
  // nothing dropped, no removed start tag waiting for its end tag.
  bool Neutral() const { return drop_depth_ == 0 && removed_.empty(); }
  // Neutral, and the next byte is read in the data state.
  // In the data state with nothing dropped; removed start tags may wait.
  bool Resting() const { return drop_depth_ == 0 && text_state_ == TextState::kData; }
  std::string_view WaitingFor() const {
    return removed_.empty() ? std::string_view() : removed_.back();
  }

  // Walks the tokens of `input`, which goes on where the last call stopped.
  // With `pending` null, `input` ends the fragment; else the walk stops
  // before the first token that reaches the end of `input` (more input may
  // change it) and leaves in `pending` the rest from there, as tokenized.
  void Run(std::string_view input, std::string* pending) {
    // One tokenizer for every call: its buffers are not made anew each time.
    Tokenizer& tokenizer = tokenizer_;
    tokenizer.Reset(input, text_state_, end_tag_name_);
    const std::size_t end = tokenizer.Input().size();
    std::size_t cut = end;
    Token token;
    for (;;) {
      const std::size_t begin = tokenizer.Position();
      if (drop_depth_ == 0 && tokenizer.AtDataText()) {
        // Text is decoded and escaped in one pass over the input.
        const std::size_t mark = out_.size();
        const std::size_t text_end = appendText(tokenizer, begin);
        if (pending != nullptr && text_end == end) {
          // More input may go on with this text: it is read again from its
          // start, or from just after the last trusted tag copied in it.
          if (tag_end_ > begin) {
            out_.resize(tag_out_);
            cut = tag_end_;
          } else {
            out_.resize(mark);
            cut = begin;
          }
          text_state_ = TextState::kData;
          break;
        }
        tokenizer.SkipText(text_end);
        continue;
      }
      // A tag met before (the same bytes, read the same way) is done as it
      // was the first time, when it passed every check in full.
      std::string_view pending_tag;
      std::uint64_t pending_hash = 0;
      if (memo_.Remembering()) {
        pending_tag = tokenizer.PendingTagBytes();
        if (pending_tag.size() > TagMemo::kMaxRememberedTag) pending_tag = {};
        if (!pending_tag.empty()) {
          pending_hash = detail::HashTag(pending_tag);
          if (const TagOutcome* outcome = memo_.Find(pending_tag, pending_hash)) {
            memo_.CountLookup(true);
            tokenizer.SkipTag(pending_tag.size());
            // Most often: an allowed tag written as remembered.
            const bool writes = outcome->action == TagOutcome::kWriteStart ||
                                (outcome->action == TagOutcome::kEnd && removed_.empty());
            if (writes && drop_depth_ == 0) {
              out_.append(markup_.data() + outcome->markup_begin, outcome->markup_size);
            } else {
              apply(*outcome);
            }
            continue;
          }
        }
      }
      const TextState state = tokenizer.State();
      const bool more = tokenizer.Next(token);
      if (pending != nullptr && tokenizer.Position() == end && begin < end &&
          !(more && (token.type == TokenType::kStartTag || token.type == TokenType::kEndTag))) {
        // The token, or the tag that the end cut off, reaches the end and
        // may go on: it is read again with what follows, in the state it
        // began in. (A tag that reached its ">" is whole.)
        // (Its end tag name stays: only a start tag read in the data state
        // changes that name, and in the data state the name is not used.)
        cut = begin;
        text_state_ = state;
        break;
      }
      if (!pending_tag.empty()) memo_.CountLookup(false);
      if (!more) break;
      switch (token.type) {
        case TokenType::kText:
          if (drop_depth_ == 0) AppendEscaped(token.data, out_);
          break;
        case TokenType::kStartTag:
        case TokenType::kEndTag: {
          const std::size_t markup_mark = markup_.size();
          const TagOutcome outcome =
              token.type == TokenType::kStartTag
                  ? startTag(token,
                             !pending_tag.empty() && memo_.size() < TagMemo::kMaxRememberedTags)
                  : endTag(token.data);
          apply(outcome);
          // Only a tag that ended at the first ">" is a function of its bytes.
          if (pending_tag.empty() || tokenizer.LastTagBytes() != pending_tag ||
              !memo_.Remember(pending_tag, pending_hash, outcome)) {
            markup_.resize(markup_mark);
          }
          break;
        }
        case TokenType::kComment:
        case TokenType::kDoctype:
          break;
      }
    }
    if (pending == nullptr) return;
    if (cut == end) text_state_ = tokenizer.State();
    end_tag_name_.assign(tokenizer.EndTagName());
    const std::string_view in = tokenizer.Input();
    if (in.data() == pending->data()) {
      pending->erase(0, cut);
    } else {
      // The line ends were normalised into the tokenizer's own copy.
      std::string rest(in.substr(cut));
      rest.append(*pending, input.size());
      pending->swap(rest);
    }
  }

 private:
  // Appends the text of the data state that begins at `begin` as a text
  // token's data would be escaped: each character reference decoded, then
  // its result escaped; the forms that come out as they stand are copied.
  // Trusted tags met on the way are copied too and the text goes on after
  // them: the walk is outside dropped content here (the caller checks) and
  // such a tag writes itself and changes nothing. Returns where the text
  // ends; tag_end_ is where the last trusted tag copied ended (else 0) and
  // tag_out_ the size of the output up to it.
  std::size_t appendText(const Tokenizer& tokenizer, std::size_t begin) {
    const std::string_view in = tokenizer.Input();
    const std::size_t n = in.size();
    std::size_t run = begin;
    std::size_t p = begin;
    tag_end_ = 0;
    for (;; ++p) {
      // (No CR is left in the input: line ends are normalised.)
      p = text::FindFirstOf<'<', '&', '>', '"', '\''>(in, p);
      if (p == n) break;
      const char c = in[p];
      if (c == '<') {
        if (tokenizer.StartsMarkup(p)) {
          const TrustedTags::Entry* tag = trusted_ ? trusted_->findAt(in, p) : nullptr;
          if (tag == nullptr ||
              (!tag->end_of.empty() && !removed_.empty() && removed_.back() == tag->end_of))
            break;
          tag_end_ = p + tag->size;
          tag_out_ = out_.size() + (tag_end_ - run);
          p = tag_end_ - 1;
          continue;
        }
      } else if (c == '&') {
        const std::size_t kept = keptReference(in, p);
        if (kept != 0) {
          p += kept - 1;  // stays in the run
          continue;
        }
        out_.append(in.data() + run, p - run);
        if (in.compare(p + 1, 5, "quot;") == 0) {
          out_.append("&#34;");
          run = p + 6;
        } else {
          decoded_.clear();
          run = detail::AppendReference(in, p, false, decoded_);
          AppendEscaped(decoded_, out_);
        }
        p = run - 1;
        continue;
      }
      out_.append(in.data() + run, p - run);
      out_.append(kEscape[static_cast<unsigned char>(c)]);
      run = p + 1;
    }
    out_.append(in.data() + run, p - run);
    return p;
  }

  // The length of the reference at in[amp] when it decodes to a character
  // that escapes back to the same bytes ("&amp;" "&lt;" "&gt;" "&#39;"
  // "&#34;"), else 0.
  static std::size_t keptReference(std::string_view in, std::size_t amp) {
    const std::string_view rest = in.substr(amp + 1, 4);
    if (rest.size() < 3) return 0;
    if (rest[2] == ';' && rest[1] == 't' && (rest[0] == 'l' || rest[0] == 'g')) return 4;
    if (rest.size() < 4 || rest[3] != ';') return 0;
    if (rest == "amp;" || rest == "#39;" || rest == "#34;") return 5;
    return 0;
  }

  using TagOutcome = detail::TagOutcome;
  using TagMemo = detail::TagMemo;

  // A start tag that will not be remembered (`keep` false) is written at
  // once; its outcome is then only what is left to do.
  TagOutcome startTag(const Token& token, bool keep) {
    TagOutcome outcome;
    const ElementRules* rules = policy_.FindElement(token.data);
    if (rules == nullptr) {
      if (!token.self_closing && policy_.DropsContent(token.data) && !isVoidElement(token.data)) {
        outcome.action = TagOutcome::kOpenDropped;
      }
      return outcome;
    }
    filterAttributes(token, *rules);
    if (kept_.empty() && !rules->bare_allowed) {
      // Wait for the end tag to remove it too; void elements have none.
      if (!token.self_closing && !isVoidElement(token.data)) {
        outcome.action = TagOutcome::kWaitForEnd;
        outcome.name = rules->name;
      }
      return outcome;
    }
    if (!keep) {
      if (drop_depth_ == 0) writeStartTag(token.data, token.self_closing, out_);
      return outcome;
    }
    outcome.action = TagOutcome::kWriteStart;
    outcome.markup_begin = static_cast<std::uint32_t>(markup_.size());
    writeStartTag(token.data, token.self_closing, markup_);
    outcome.markup_size = static_cast<std::uint32_t>(markup_.size() - outcome.markup_begin);
    return outcome;
  }

  TagOutcome endTag(std::string_view name) {
    TagOutcome outcome;
    if (const ElementRules* rules = policy_.FindElement(name)) {
      outcome.action = TagOutcome::kEnd;
      outcome.name = rules->name;
      outcome.markup_begin = static_cast<std::uint32_t>(markup_.size());
      markup_.append("</").append(rules->name).push_back('>');
      outcome.markup_size = static_cast<std::uint32_t>(markup_.size() - outcome.markup_begin);
    } else if (policy_.DropsContent(name) && !isVoidElement(name)) {
      outcome.action = TagOutcome::kCloseDropped;
    }
    return outcome;
  }

  void apply(const TagOutcome& outcome) {
    switch (outcome.action) {
      case TagOutcome::kNothing:
        return;
      case TagOutcome::kOpenDropped:
        ++drop_depth_;
        return;
      case TagOutcome::kWaitForEnd:
        removed_.push_back(outcome.name);
        return;
      case TagOutcome::kWriteStart:
        if (drop_depth_ == 0)
          out_.append(markup_.data() + outcome.markup_begin, outcome.markup_size);
        return;
      case TagOutcome::kEnd:
        if (!removed_.empty() && removed_.back() == outcome.name) {
          removed_.pop_back();
          return;
        }
        if (drop_depth_ == 0)
          out_.append(markup_.data() + outcome.markup_begin, outcome.markup_size);
        return;
      case TagOutcome::kCloseDropped:
        if (drop_depth_ > 0) --drop_depth_;
        return;
    }
  }

  void filterAttributes(const Token& token, const ElementRules& rules) {
    kept_.clear();
    values_.clear();
    bool has_link = false;
    for (const Attribute& a : token.attributes) {
      const ValueRule* rule = nullptr;
      if (const auto it = rules.attributes.find(a.name); it != rules.attributes.end())
        rule = &it->second;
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
        const std::string_view value =
            k.owned ? std::string_view(values_).substr(k.begin, k.end - k.begin) : k.value;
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

  void writeStartTag(std::string_view name, bool self_closing, std::string& out) {
    out.push_back('<');
    out.append(name);
    for (const KeptAttribute& k : kept_) {
      out.push_back(' ');
      out.append(k.name).append("=\"");
      AppendEscaped(k.owned ? std::string_view(values_).substr(k.begin, k.end - k.begin) : k.value,
                    out);
      out.push_back('"');
    }
    out.append(self_closing ? "/>" : ">");
  }

  const Policy& policy_;
  std::string& out_;
  const TrustedTags* trusted_;
  std::size_t tag_end_ = 0, tag_out_ = 0;  // of appendText
  std::size_t drop_depth_ = 0;
  // Names of start tags removed for want of attributes. They view the
  // policy's own names (FindElement found them), so they outlive the token.
  std::vector<std::string_view> removed_;
  std::vector<KeptAttribute> kept_;
  std::string values_;
  std::string decoded_;  // a character reference of the text, decoded
  std::string markup_;   // the start tags of the outcomes, one after another
  TagMemo memo_;
  // Where the tokenizer stopped: the state the rest of the input is read in.
  TextState text_state_ = TextState::kData;
  std::string end_tag_name_;
  Tokenizer tokenizer_{std::string_view()};
};

void AppendEscaped(std::string_view text, std::string& out) {
  text::AppendEscaped<'&', '\'', '<', '>', '"', '\r'>(out, text, kEscape);
}

namespace {

// How much of `s`, from `from` on, is surely white space: `end` is where the
// scan stopped, `other` whether it stopped at something else. A code point
// cut off by the end of `s` may still become white space.
struct WhiteScan {
  std::size_t end;
  bool other;
};
WhiteScan scanWhiteSpace(std::string_view s, std::size_t from) {
  std::size_t p = from;
  while (p < s.size()) {
    const text::Decoded d = text::DecodeUtf8(s.substr(p));
    if (d.valid && text::IsWhiteSpace(d.code_point)) {
      p += d.length;
      continue;
    }
    return {p, d.valid || s.size() - p >= 4};
  }
  return {p, false};
}

// Whether `markup` at the very end of a piece is one comment or doctype
// closed within it, which no byte after it could change: tokenized with a
// byte after it, it ends where the piece does.
bool endsClosed(std::string_view markup) {
  std::string probe(markup);
  probe.push_back(' ');
  Tokenizer tokenizer(probe);
  Token token;
  return tokenizer.Next(token) &&
         (token.type == TokenType::kComment || token.type == TokenType::kDoctype) &&
         tokenizer.Position() == markup.size() && tokenizer.State() == TextState::kData;
}

// Whether text at the very end of a piece reads the same whatever bytes come
// after it: no "<" that could begin markup with them, and no character
// reference that could run on into them (one runs only through letters,
// digits and "#").
bool endsDecided(std::string_view text) {
  if (text.starts_with('<')) return endsClosed(text);
  if (text.find('<') != std::string_view::npos) return false;
  const std::size_t amp = text.rfind('&');
  if (amp == std::string_view::npos) return true;
  for (std::size_t i = amp + 1; i < text.size(); ++i) {
    const char c = text[i];
    const char lower = static_cast<char>(c | 0x20);
    if (!(c >= '0' && c <= '9') && !(lower >= 'a' && lower <= 'z') && c != '#') return true;
  }
  return false;
}

// Undecided ends longer than this wait for the input to double.
constexpr std::size_t kLongUndecided = 64 * 1024;

}  // namespace

StreamingSanitizer::StreamingSanitizer(const Policy& policy, std::string& out)
    : StreamingSanitizer(policy, out, nullptr) {}
StreamingSanitizer::StreamingSanitizer(const Policy& policy, std::string& out,
                                       const TrustedTags* trusted)
    : out_(out), walk_(std::make_unique<Walk>(policy, out, trusted)) {}
StreamingSanitizer::~StreamingSanitizer() = default;

void StreamingSanitizer::Feed(std::string& pending) {
  if (!text_seen_) {
    const WhiteScan scan = scanWhiteSpace(pending, white_);
    white_ = scan.end;
    if (!scan.other) return;
    text_seen_ = true;
  }
  if (pending.size() < retry_at_ || pending.empty()) return;
  // A CR at the end waits: with an LF after it the two are one line end.
  const bool cr = pending.back() == '\r';
  reserveFor(pending.size());
  walk_->Run(std::string_view(pending).substr(0, pending.size() - cr), &pending);
  retry_at_ = pending.size() > kLongUndecided ? 2 * pending.size() : 0;
}

void StreamingSanitizer::Finish(std::string& pending) {
  if (!text_seen_ && isAllWhiteSpace(std::string_view(pending).substr(white_))) {
    out_.append(pending);
  } else {
    reserveFor(pending.size());
    walk_->Run(pending, nullptr);
  }
  pending.clear();
}

// Room for what `input` bytes sanitize to, most often: a long piece does not
// make the output grow a step at a time; short ones grow it as appends would.
void StreamingSanitizer::reserveFor(std::size_t input) {
  const std::size_t needed = out_.size() + input + input / 8;
  if (out_.capacity() < needed) out_.reserve(std::max(needed, 2 * out_.capacity()));
}

PieceSanitizer::PieceSanitizer(const Policy& policy, const TrustedTags* trusted)
    : walk_(std::make_unique<StreamingSanitizer::Walk>(policy, written_, trusted)) {}
PieceSanitizer::~PieceSanitizer() = default;

bool PieceSanitizer::Append(std::string_view piece, std::string& out) {
  if (failed_) return false;
  written_.clear();
  pending_.assign(piece);
  // Walked as the start of more input: a token that reaches the end of the
  // piece is held back, as it might go on.
  walk_->Run(pending_, &pending_);
  if (!walk_->Resting() || !endsDecided(pending_)) {
    failed_ = true;
    return false;
  }
  // Held text that reads the same whatever follows is written now.
  if (!pending_.empty()) walk_->Run(pending_, nullptr);
  out.append(written_);
  return true;
}

std::string_view PieceSanitizer::WaitingFor() const { return walk_->WaitingFor(); }

namespace detail {

bool WalkWritesAsItStands(const Policy& policy, std::string_view tag) {
  std::string written;
  StreamingSanitizer::Walk walk(policy, written);
  walk.Run(tag, nullptr);
  return written == tag && walk.Neutral();
}

}  // namespace detail

std::string Sanitize(const Policy& policy, std::string_view fragment) {
  if (isAllWhiteSpace(fragment)) return std::string(fragment);
  std::string out;
  out.reserve(fragment.size() + fragment.size() / 8);
  StreamingSanitizer::Walk(policy, out).Run(fragment, nullptr);
  return out;
}

}  // namespace inkfold::html
