#pragma once
// A static file server over a read-only file tree: directory listings,
// index.html, trailing-slash redirects, Last-Modified, the conditional
// headers of RFC 7232 and byte ranges of RFC 7233. Files carry no entity
// tag, only a modification time.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/net/http.h"
#include "lib/net/http_date.h"

namespace inkfold::net {

using FileTime = HttpTime;

struct FileInfo {
  std::string name;  // the last path element; empty for a tree's root
  std::uint64_t size = 0;
  FileTime mod_time{};  // the epoch means "unknown": no Last-Modified, no date checks
  bool is_dir = false;
};

// One open file or directory. A handle belongs to one request; its read
// position is its own.
class OpenFile {
 public:
  virtual ~OpenFile() = default;
  virtual FileInfo Stat() const = 0;
  // Copies up to `out.size()` bytes from the read position and advances it;
  // returns the count, 0 at the end.
  virtual std::size_t Read(std::span<char> out) = 0;
  // Sets the read position, counted from the start.
  virtual void Seek(std::uint64_t offset) = 0;
  // A directory's child directories and files, sorted by name; empty for a file.
  virtual std::vector<FileInfo> ReadDir() const = 0;
  // The whole content when it lives for the life of the process (bytes
  // compiled in), so it can be sent without a copy; otherwise nothing.
  virtual std::optional<std::string_view> StaticBytes() const { return std::nullopt; }
};

class FileTree {
 public:
  virtual ~FileTree() = default;
  // Opens `path` ("/" separated; leading slashes name the root); null when
  // nothing is there.
  virtual std::unique_ptr<OpenFile> Open(std::string_view path) const = 0;
};

// Answers `request` from `tree`. The request path is taken relative to the
// tree's root and must already be clean (no "." or ".." elements, no doubled
// slashes). Every method is served like GET; the body is written for HEAD too,
// so the server's Content-Length matches, and the server drops it.
void ServeFileTree(const FileTree& tree, const Request& request, Response& response);

// The handler form; `tree` must outlive it.
Handler FileServer(const FileTree& tree);

}  // namespace inkfold::net
