#pragma once
// A directory under the system's temporary directory, removed with all its
// content when the object goes away.

#include <string>
#include <string_view>

namespace inkfold::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory's absolute path, without a trailing "/".
  const std::string& path() const { return path_; }

  // Writes `content` to `relative` (parent directories are made) and
  // returns the file's full path.
  std::string Write(std::string_view relative, std::string_view content) const;
  // Makes the directory `relative` (and its parents).
  std::string MakeDir(std::string_view relative) const;

 private:
  std::string path_;
};

}  // namespace inkfold::testing
