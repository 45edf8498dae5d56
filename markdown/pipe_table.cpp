// Pipe tables: a header line with an unescaped pipe, a separator line of
// dash cells, then every following line that holds a pipe.

#include <cstring>

#include "lib/text/byte_scan.h"
#include "markdown/parser.h"

namespace inkfold::markdown::detail {
namespace {

bool isBackslashEscaped(std::string_view data, std::size_t i) {
  std::size_t backslashes = 0;
  while (i >= backslashes + 1 && data[i - backslashes - 1] == '\\') ++backslashes;
  return backslashes % 2 == 1;
}

// The offset of the LF that ends the line holding data[from].
std::size_t lineEnd(std::string_view data, std::size_t from) {
  const void* lf = std::memchr(data.data() + from, '\n', data.size() - from);
  return static_cast<std::size_t>(static_cast<const char*>(lf) - data.data());
}

bool isPipe(std::string_view data, std::size_t i) {
  return data[i] == '|' && !isBackslashEscaped(data, i);
}

}  // namespace

std::size_t Parser::table(PageOut& out, std::string_view data) {
  std::vector<Alignment>& columns = table_columns_;
  std::size_t i = tableHeader(data, columns);
  if (i == 0) return 0;

  PooledOut header(outs_);
  tableRow(*header, data.substr(0, lineEnd(data, 0) + 1), columns, true);
  PooledOut body(outs_);
  while (i < data.size()) {
    const std::size_t row_start = i;
    const std::size_t eol = lineEnd(data, i);
    if (std::memchr(data.data() + i, '|', eol - i) == nullptr) break;
    i = eol + 1;
    tableRow(*body, data.substr(row_start, i - row_start), columns, false);
  }
  renderer_.Table(out, header->written(), body->written(), columns);
  return i;
}

// The header line and the separator line; fills `columns` and returns the
// length of both lines, or 0 when they make no table (`columns` then
// holds nothing of use).
std::size_t Parser::tableHeader(std::string_view data, std::vector<Alignment>& columns) {
  const std::size_t eol = lineEnd(data, 0);
  std::size_t count = 1;
  // Most lines hold no pipe at all; the others are counted byte by byte.
  const void* first_pipe = std::memchr(data.data(), '|', eol);
  if (first_pipe == nullptr) return 0;
  for (auto at = static_cast<std::size_t>(static_cast<const char*>(first_pipe) - data.data());
       at < eol; ++at) {
    if (isPipe(data, at)) ++count;
  }
  if (count == 1) return 0;
  std::size_t i = eol;

  // Pipes at the start and end of the line open and close no column; blanks
  // after the last pipe (common in real documents) do not make one either.
  if (data[0] == '|') --count;
  std::size_t last = i;
  while (last > 0 && data[last - 1] == ' ') --last;
  if (last > 2 && isPipe(data, last - 1)) --count;

  ++i;
  if (i >= data.size()) return 0;
  if (isPipe(data, i)) ++i;
  while (data[i] == ' ') ++i;
  // A separator line starts with a colon or a dash: any other line is
  // turned away before the columns are set up.
  if (data[i] != ':' && data[i] != '-') return 0;
  // A colon at the left end aligns left, at the right end right, at both
  // centre: the alignments are those two bits.
  static_assert(
      static_cast<int>(Alignment::kNone) == 0 && static_cast<int>(Alignment::kLeft) == 1 &&
      static_cast<int>(Alignment::kRight) == 2 && static_cast<int>(Alignment::kCenter) == 3);
  constexpr int kLeft = 1, kRight = 2;
  columns.assign(count, Alignment::kNone);
  const auto align = [&](std::size_t col, int side) {
    columns[col] = static_cast<Alignment>(static_cast<int>(columns[col]) | side);
  };

  // Each cell: optional ":", dashes, optional ":", spaces; at least three
  // dashes and colons together; the pipe after the last cell is optional.
  std::size_t col = 0;
  while (data[i] != '\n') {
    int dashes = 0;
    if (data[i] == ':') {
      ++i;
      align(col, kLeft);
      ++dashes;
    }
    while (data[i] == '-') ++i, ++dashes;
    if (data[i] == ':') {
      ++i;
      align(col, kRight);
      ++dashes;
    }
    while (data[i] == ' ') ++i;

    if (dashes < 3) return 0;
    if (isPipe(data, i)) {
      ++col;
      ++i;
      while (data[i] == ' ') ++i;
      if (col >= count && data[i] != '\n') return 0;  // junk after the last column
    } else if (col + 1 < count) {
      return 0;  // a pipe was required here
    } else if (data[i] == '\n') {
      ++col;
    } else {
      return 0;
    }
  }
  if (col != count) return 0;
  return i + 1;
}

void Parser::tableRow(PageOut& out, std::string_view data, const std::vector<Alignment>& columns,
                      bool header) {
  std::size_t i = 0, col = 0;
  PooledOut row(outs_);
  if (isPipe(data, 0)) ++i;

  for (; col < columns.size() && i < data.size(); ++col) {
    while (data[i] == ' ') ++i;
    const std::size_t cell_start = i;
    // (The row ends in a line feed.)
    while ((i = text::FindFirstOf<'|', '\n'>(data, i)) < data.size() && data[i] == '|' &&
           isBackslashEscaped(data, i))
      ++i;
    std::size_t cell_end = i;
    ++i;  // past the pipe or the line end
    while (cell_end > cell_start && data[cell_end - 1] == ' ') --cell_end;

    PooledOut cell(outs_);
    Inline(*cell, data.substr(cell_start, cell_end - cell_start));
    if (header) {
      renderer_.TableHeaderCell(*row, cell->written(), columns[col]);
    } else {
      renderer_.TableCell(*row, cell->written(), columns[col]);
    }
  }
  // Missing cells are written empty; cells beyond the columns are dropped.
  for (; col < columns.size(); ++col) {
    if (header) {
      renderer_.TableHeaderCell(*row, Written(), columns[col]);
    } else {
      renderer_.TableCell(*row, Written(), columns[col]);
    }
  }
  renderer_.TableRow(out, row->written());
}

}  // namespace inkfold::markdown::detail
