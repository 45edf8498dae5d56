// inkfold-render: converts one Markdown document as the server would and
// writes the fragment to standard output. Reads the file named as the only
// argument, or standard input when there is none.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "markdown/markdown.h"

namespace {

// Reads `file` whole; false with errno set when reading fails.
bool readAll(std::FILE* file, std::string& out) {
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
  const std::string fragment = inkfold::markdown::Markdown(document);
  std::fwrite(fragment.data(), 1, fragment.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
