/*
 * Turns a flat list of paths and bytes into a tree that a file server can browse. The constructor
 * fills two maps keyed by full path, one for files and one for the directories their paths imply.
 * Opening a path searches both and returns a small handle that refers into those maps, so a box
 * must outlive its handles. The process-wide registry and its box are built once and never freed,
 * which keeps those references valid to the end.
 */
#include "assets/asset_box.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "assets/embedded_file.h"
#include "lib/text/quote.h"

namespace inkfold::assets {
namespace {

// Box trouble is found while the process starts, before the logger may be
// there to take a line: the message goes to standard error.
[[noreturn]] void stopAtStart(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  // _Exit runs no destructors or exit handlers and need not flush streams, so the flush has to
  // come first.
  std::fflush(nullptr);
  std::_Exit(1);
}

std::string_view lastElement(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// "css/a.css" gives "css", while "a.css" gives the empty path, which is the root's key and ends
// the constructor's climb.
std::string_view parentPath(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// Keeps the list sorted and free of duplicates: the constructor offers the same directory name
// again for each file below it.
void insertSorted(std::vector<std::string>& names, std::string_view name) {
  const auto at = std::lower_bound(names.begin(), names.end(), name);
  if (at == names.end() || *at != name) names.insert(at, std::string(name));
}

class FileHandle final : public net::OpenFile {
 public:
  FileHandle(const AssetBox::File& file, net::FileTime mod_time)
      : file_(file), mod_time_(mod_time) {}

  net::FileInfo Stat() const override { return {file_.name, file_.bytes.size(), mod_time_, false}; }
  std::size_t Read(std::span<char> out) override {
    // Seek accepts offsets past the end. They read as end of file here, which also keeps the
    // subtraction below from wrapping around.
    if (position_ >= file_.bytes.size()) return 0;
    const std::size_t n = std::min<std::size_t>(out.size(), file_.bytes.size() - position_);
    std::copy_n(file_.bytes.data() + position_, n, out.data());
    position_ += n;
    return n;
  }
  void Seek(std::uint64_t offset) override { position_ = offset; }
  std::vector<net::FileInfo> ReadDir() const override { return {}; }
  std::optional<std::string_view> StaticBytes() const override { return file_.bytes; }

 private:
  // Points into the box's map, whose elements stay at the same address when others are inserted.
  const AssetBox::File& file_;
  net::FileTime mod_time_;
  std::uint64_t position_ = 0;
};

class DirectoryHandle final : public net::OpenFile {
 public:
  DirectoryHandle(const AssetBox::Directory& dir, std::string_view path,
                  const std::map<std::string, AssetBox::File, std::less<>>& files,
                  net::FileTime mod_time)
      : dir_(dir), path_(path), files_(files), mod_time_(mod_time) {}

  net::FileInfo Stat() const override { return {dir_.name, 0, mod_time_, true}; }
  std::size_t Read(std::span<char>) override { return 0; }
  void Seek(std::uint64_t) override {}
  std::vector<net::FileInfo> ReadDir() const override {
    std::vector<net::FileInfo> entries;
    entries.reserve(dir_.child_dirs.size() + dir_.child_files.size());
    for (const std::string& name : dir_.child_dirs) entries.push_back({name, 0, mod_time_, true});
    for (const std::string& name : dir_.child_files) {
      const std::string path = path_.empty() ? name : path_ + "/" + name;
      // Used unchecked: the constructor stores each file under its full path before listing its
      // name, and joining "css" and "a.css" rebuilds that key. This relies on entry paths having
      // no leading slash.
      const auto file = files_.find(path);
      entries.push_back({name, file->second.bytes.size(), mod_time_, false});
    }
    // Each name list is sorted by itself, but directories were added before files, so the combined
    // list needs its own sort.
    std::sort(entries.begin(), entries.end(),
              [](const net::FileInfo& a, const net::FileInfo& b) { return a.name < b.name; });
    return entries;
  }

 private:
  const AssetBox::Directory& dir_;
  std::string path_;
  const std::map<std::string, AssetBox::File, std::less<>>& files_;
  net::FileTime mod_time_;
};

}  // namespace

AssetBox::AssetBox(std::string name, net::FileTime mod_time, const std::vector<BoxEntry>& entries)
    : name_(std::move(name)), mod_time_(mod_time) {
  // Creates the root first, so that even a box without entries can open the empty path as a
  // directory.
  dirs_[""];
  for (const BoxEntry& entry : entries) {
    // If a path occurs twice, the later bytes replace the earlier ones.
    files_[std::string(entry.path)] = File{std::string(lastElement(entry.path)), entry.bytes};
    // Every ancestor directory, each listed in its parent.
    std::string_view child = entry.path;
    bool is_file = true;
    // For "css/a.css" the first round lists file "a.css" in "css", the second lists directory
    // "css" in the root, and the empty child then ends the loop.
    do {
      const std::string_view parent = parentPath(child);
      auto [dir, added] = dirs_.try_emplace(std::string(parent));
      if (added) dir->second.name = std::string(lastElement(parent));
      insertSorted(is_file ? dir->second.child_files : dir->second.child_dirs, lastElement(child));
      child = parent;
      is_file = false;
    } while (!child.empty());
  }
}

std::unique_ptr<net::OpenFile> AssetBox::Open(std::string_view path) const {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (const auto file = files_.find(path); file != files_.end()) {
    return std::make_unique<FileHandle>(file->second, mod_time_);
  }
  if (const auto dir = dirs_.find(path); dir != dirs_.end()) {
    return std::make_unique<DirectoryHandle>(dir->second, path, files_, mod_time_);
  }
  // Only leading slashes are stripped, so "css/" ends up here even when "css" is a directory.
  return nullptr;
}

void BoxRegistry::Register(const AssetBox& box) {
  // On a duplicate name try_emplace inserts nothing and returns false in the second member.
  if (!boxes_.try_emplace(box.name(), &box).second) {
    stopAtStart("asset box " + text::Quoted(box.name()) + " is registered twice");
  }
}

const AssetBox* BoxRegistry::Find(std::string_view name) const {
  const auto box = boxes_.find(name);
  return box == boxes_.end() ? nullptr : box->second;
}

const AssetBox& BoxRegistry::MustFind(std::string_view name) const {
  const AssetBox* box = Find(name);
  if (box == nullptr) stopAtStart("could not locate box " + text::Quoted(name));
  return *box;
}

const BoxRegistry& Boxes() {
  // The initialiser of a local static runs once, even if several threads make the first call
  // together.
  static const BoxRegistry* const registry = [] {
    static const AssetBox* const data = new AssetBox(
        std::string(kDataBoxName), net::FileTime(std::chrono::seconds(detail::kGfmCss.mod_time)),
        {{"gfm.css", detail::kGfmCss.bytes}});
    auto* boxes = new BoxRegistry;
    boxes->Register(*data);
    return boxes;
  }();
  return *registry;
}

}  // namespace inkfold::assets
