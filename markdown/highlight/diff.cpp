// The diff highlighter. Header and hunk lines get a line span each; every
// group of consecutive lines beginning with "-" or "+" gets a removal and an
// addition block span, and the characters that changed between the group's
// removed and added text get changed-text spans. All marks are annotations on
// the unchanged code text, written in one pass with the text escaped.

#include "lib/diff/diff.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "markdown/highlight/annotate.h"
#include "markdown/highlight/highlight.h"

namespace inkfold::highlight {
namespace {

using markdown::OwnTag;
constexpr OwnTag kHunkOpen = OwnTag::kDiffHunk;
constexpr OwnTag kHeaderOpen = OwnTag::kDiffHeader;
constexpr OwnTag kRemovalOpen = OwnTag::kDiffRemoved;
constexpr OwnTag kAdditionOpen = OwnTag::kDiffAdded;
constexpr OwnTag kChangedOpen = OwnTag::kDiffChanged;
constexpr std::size_t kUnset = static_cast<std::size_t>(-1);

// A line span for every whole line (newline included) by its first byte: "@"
// a hunk header, a space, "+", "-" or backslash nothing, anything else (the
// newline of an empty line too) another header line. A last piece without a
// newline is no line.
void classifyLines(std::string_view code, std::vector<Annotation>& out) {
  std::size_t start = 0;
  for (std::size_t nl = code.find('\n'); nl != std::string_view::npos;
       start = nl + 1, nl = code.find('\n', start)) {
    switch (code[start]) {
      case ' ':
      case '+':
      case '-':
      case '\\':
        break;
      case '@':
        out.push_back({start, nl + 1, kHunkOpen, 0});
        break;
      default:
        out.push_back({start, nl + 1, kHeaderOpen, 0});
        break;
    }
  }
}

// Room the diff blocks reuse, one block at a time.
struct Scratch {
  std::vector<Annotation> annotations;
  std::vector<std::size_t> offsets;  // where each line begins
  std::string removal, addition;     // a group's two runs
};

class GroupMarker {
 public:
  GroupMarker(std::string_view code, DiffBudget* budget, Scratch& scratch)
      : code_(code),
        offsets_(scratch.offsets),
        removal_(scratch.removal),
        addition_(scratch.addition),
        budget_(budget),
        differ_(budget != nullptr ? budget->differ() : own_.emplace()) {
    // The pieces between newlines: n newlines give n + 1 pieces.
    offsets_.clear();
    offsets_.push_back(0);
    for (std::size_t nl = code.find('\n'); nl != std::string_view::npos;
         nl = code.find('\n', nl + 1)) {
      offsets_.push_back(nl + 1);
    }
  }

  // Walks the pieces and marks every group that a closing piece ends. A group
  // still open after the last piece gets nothing.
  void Mark(std::vector<Annotation>& out) {
    std::size_t first_removal = kUnset, first_addition = kUnset;
    for (std::size_t piece = 0; piece < offsets_.size(); ++piece) {
      switch (firstByte(piece)) {
        case '+':
          if (first_addition == kUnset) first_addition = piece;
          break;
        case '-':
          if (first_removal != kUnset) break;
          // Additions before any removal are a group of their own, closed by
          // this line, so that no removal span would end before it starts.
          if (first_addition != kUnset) {
            closeGroup(kUnset, first_addition, piece, out);
            first_addition = kUnset;
          }
          first_removal = piece;
          break;
        default:
          if (first_removal != kUnset || first_addition != kUnset) {
            closeGroup(first_removal, first_addition, piece, out);
          }
          first_removal = first_addition = kUnset;
          break;
      }
    }
  }

 private:
  // The first byte of a piece, or 0 for an empty one.
  char firstByte(std::size_t piece) const {
    const std::size_t at = offsets_[piece];
    return at < code_.size() && code_[at] != '\n' ? code_[at] : '\0';
  }

  void closeGroup(std::size_t first_removal, std::size_t first_addition, std::size_t closing,
                  std::vector<Annotation>& out) {
    if (first_removal == kUnset) {
      first_removal = first_addition;
    } else if (first_addition == kUnset) {
      first_addition = closing;
    }
    const std::size_t r = offsets_[first_removal], a = offsets_[first_addition];
    const std::size_t e = offsets_[closing];
    // The group's annotations go out in sorted order, so that they and the
    // groups after them make one run for SortAnnotations(): an empty removal
    // sorts after the addition that starts where it does and its change.
    const Annotation removal{r, a, kRemovalOpen, 0}, addition{a, e, kAdditionOpen, 0};
    if (r != a) out.push_back(removal);
    if (firstByte(closing) == '@') {
      out.push_back(addition);
      if (r == a) out.push_back(removal);
      return;
    }

    // Each piece of a run compares as a NUL, its text after the first byte,
    // and its newline, so byte k of a run's text is byte start + k of the code.
    runText(first_removal, first_addition, removal_);
    runText(first_addition, closing, addition_);
    std::size_t at = r;
    const auto segments = compare();
    for (const diff::Segment& s : segments) {
      if (s.op == diff::Op::kAdded) continue;
      if (s.op == diff::Op::kRemoved) out.push_back({at, at + s.text.size(), kChangedOpen, 1});
      at += s.text.size();
    }
    out.push_back(addition);
    at = a;
    for (const diff::Segment& s : segments) {
      if (s.op == diff::Op::kRemoved) continue;
      if (s.op == diff::Op::kAdded) out.push_back({at, at + s.text.size(), kChangedOpen, 1});
      at += s.text.size();
    }
    if (r == a) out.push_back(removal);
  }

  // Compares the two runs; with a document budget, within what it has left,
  // which the comparison's time is then taken from.
  std::span<const diff::Segment> compare() {
    if (budget_ == nullptr) return differ_.Compare(removal_, addition_);
    differ_.SetBudget(std::min<std::chrono::nanoseconds>(std::chrono::seconds(1), budget_->left()));
    diff::Clock& clock = budget_->clock();
    const std::chrono::nanoseconds start = clock.Now();
    const auto segments = differ_.Compare(removal_, addition_);
    budget_->Spend(clock.Now() - start);
    return segments;
  }

  void runText(std::size_t first, std::size_t last, std::string& text) const {
    const std::size_t start = offsets_[first];
    text.assign(code_.substr(start, offsets_[last] - start));
    for (std::size_t piece = first; piece < last; ++piece) text[offsets_[piece] - start] = '\0';
  }

  std::string_view code_;
  std::vector<std::size_t>& offsets_;
  std::string &removal_, &addition_;
  DiffBudget* budget_;
  std::optional<diff::Differ> own_;  // without a budget
  diff::Differ& differ_;
};

// The space of the diff blocks of this thread, one block at a time: each
// document's blocks start with the room the last ones grew. After a block
// larger than kKeptRoomBytes it is let go.
struct BlockRoom {
  Scratch scratch;
  std::vector<Annotation> sorting;  // room of SortAnnotations()
  ApplyRoom applier;
};
constexpr std::size_t kKeptRoomBytes = std::size_t{1} << 16;

BlockRoom& blockRoom() {
  thread_local BlockRoom room;
  return room;
}

// Writes the annotated code: every annotation is a span of its own tag.
struct SpanSink {
  markdown::PageOut& out;
  void Open(OwnTag tag) { out.Tag(tag); }
  void Close(OwnTag) { out.Tag(OwnTag::kSpanEnd); }
  void Text(std::string_view text) { out.CodeText(text); }
};

}  // namespace

bool AppendDiff(markdown::PageOut& out, std::string_view code, DiffBudget* budget) {
  BlockRoom& room = blockRoom();
  std::vector<Annotation>& annotations = room.scratch.annotations;
  annotations.clear();
  classifyLines(code, annotations);
  GroupMarker(code, budget, room.scratch).Mark(annotations);
  SortAnnotations(annotations, room.sorting);
  const std::size_t before = out.size();
  out.ReserveMore(code.size() + code.size() / 4);
  SpanSink sink{out};
  const bool closed = ApplyAnnotations(code, annotations, sink, room.applier);
  if (code.size() > kKeptRoomBytes) room = {};
  if (closed) return true;
  out.Truncate(before);
  return false;
}

}  // namespace inkfold::highlight
