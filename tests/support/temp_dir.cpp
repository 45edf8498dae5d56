/*
 * Creates a uniquely named directory with mkdtemp and places files and subdirectories under it
 * until the destructor deletes the tree.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace inkfold::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "inkfold-test-XXXXXX").string();
  // mkdtemp overwrites the six X's in place, so it needs the string's writable buffer, and path_
  // is copied only afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload reports a failed removal without throwing, since an exception leaving
  // a destructor would end the process.
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(std::string_view relative, std::string_view content) const {
  const std::filesystem::path file = std::filesystem::path(path_) / relative;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return file.string();
}

std::string TempDir::MakeDir(std::string_view relative) const {
  const std::filesystem::path dir = std::filesystem::path(path_) / relative;
  std::filesystem::create_directories(dir);
  return dir.string();
}

}  // namespace inkfold::testing
