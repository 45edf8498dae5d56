#pragma once
// Asset boxes: named read-only file trees compiled into the executable, and
// the process-wide registry that maps each box's name to it.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/net/file_server.h"

namespace inkfold::assets {

// One file of a box: its path inside the box (no leading slash, "/"
// between elements) and its bytes, which must live for the life of the
// process.
struct BoxEntry {
  std::string_view path;
  std::string_view bytes;
};

// A read-only tree. The box, its directories and its files all carry the
// box's modification time; the directories are those the file paths imply,
// the root having the empty path.
class AssetBox : public net::FileTree {
 public:
  AssetBox(std::string name, net::FileTime mod_time, const std::vector<BoxEntry>& entries);

  const std::string& name() const { return name_; }
  net::FileTime mod_time() const { return mod_time_; }

  // Leading slashes are removed, then the path is looked up among the
  // files, then among the directories.
  std::unique_ptr<net::OpenFile> Open(std::string_view path) const override;

  struct Directory {
    std::string name;
    std::vector<std::string> child_dirs;   // names, sorted
    std::vector<std::string> child_files;  // names, sorted
  };
  struct File {
    std::string name;
    std::string_view bytes;
  };

 private:
  std::string name_;
  net::FileTime mod_time_;
  std::map<std::string, Directory, std::less<>> dirs_;
  std::map<std::string, File, std::less<>> files_;
};

class BoxRegistry {
 public:
  // Adds `box`, which must outlive the registry. A second box of the same
  // name stops the process with a message naming it.
  void Register(const AssetBox& box);
  // The box named `name`, or null.
  const AssetBox* Find(std::string_view name) const;
  // The box named `name`; when there is none the process stops with
  // "could not locate box %q".
  const AssetBox& MustFind(std::string_view name) const;

 private:
  std::map<std::string, const AssetBox*, std::less<>> boxes_;
};

// The process-wide registry holding every compiled-in box ("./_data" with
// gfm.css). Filled on first use and only read afterwards; call it at start,
// before any thread runs, so that is when it fills.
const BoxRegistry& Boxes();

// The name of the box that holds the stylesheet.
inline constexpr std::string_view kDataBoxName = "./_data";

}  // namespace inkfold::assets
