// inkfold-render: converts one Markdown document as the server would and
// writes the fragment to standard output. Reads the file named as the only
// argument, or standard input when there is none.

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "markdown/markdown.h"

namespace {

// The fragment goes out a piece at a time as it is made, each of at least
// this many bytes but the last, so that it is never held whole.
constexpr std::size_t kPieceBytes = 64 * 1024;

// Reads `file` whole; false with errno set when reading fails. The buffer is
// made, when the size is known, an eighth larger than the document, room
// for the conversion to normalise it in place.
bool readAll(std::FILE* file, std::string& out) {
  struct stat st;
  if (fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    const auto size = static_cast<std::size_t>(st.st_size);
    out.reserve(size + size / 8);
  }
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) out.append(buffer, n);
  return std::ferror(file) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr, "usage: inkfold-render [file.md]\n");
    return 2;
  }
  std::string document;
  if (argc == 2) {
    std::FILE* file = std::fopen(argv[1], "rb");
    const bool ok = file != nullptr && readAll(file, document);
    const int error = errno;
    if (file != nullptr) std::fclose(file);
    if (!ok) {
      std::fprintf(stderr, "inkfold-render: cannot read %s: %s\n", argv[1], std::strerror(error));
      return 1;
    }
  } else if (!readAll(stdin, document)) {
    std::fprintf(stderr, "inkfold-render: cannot read standard input: %s\n", std::strerror(errno));
    return 1;
  }
  inkfold::markdown::Conversion conversion(std::move(document));
  std::string piece;
  bool more;
  do {
    more = conversion.Next(piece, kPieceBytes);
    if (std::fwrite(piece.data(), 1, piece.size(), stdout) != piece.size()) return 1;
  } while (more);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
