#include "page/local_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "lib/log/log.h"
#include "page/client_address.h"

namespace inkfold::page {
namespace {

// The system's text for `error`, lower-cased at the start like the rest of
// the message ("no such file or directory").
std::string systemText(int error) {
  std::string text = std::strerror(error);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

// Reads the whole file; the error names the operation and the file.
Result<std::string> readWholeFile(const std::string& name) {
  if (name.find('\0') != std::string::npos) return Error("open " + name + ": invalid argument");
  // O_NONBLOCK: opening a FIFO must not hold the thread.
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Error("open " + name + ": " + systemText(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  struct stat info {};
  if (::fstat(fd, &info) != 0) return Error("stat " + name + ": " + systemText(errno));
  if (S_ISDIR(info.st_mode)) return Error("read " + name + ": " + systemText(EISDIR));
  if (!S_ISREG(info.st_mode)) return Error("read " + name + ": not a regular file");

  // One byte more than the file's size, so the read that finds the end
  // needs no larger buffer: the bytes are read once, into the buffer that
  // is parsed. Only a file that grows meanwhile makes it grow. The spare
  // capacity beyond that lets the conversion expand tabs in this buffer
  // rather than in a copy; pages of it never written cost no memory.
  const auto size = static_cast<std::size_t>(info.st_size);
  std::string bytes;
  bytes.reserve(size + size / 8 + 4096);
  bytes.resize(size + 1);
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) bytes.resize(bytes.size() + 4096 + bytes.size() / 2);
    const std::size_t wanted = bytes.size() - filled;
    const ssize_t n = ::read(fd, bytes.data() + filled, wanted);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error("read " + name + ": " + systemText(errno));
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
    // A read that stops short exactly at the size the file had is at its
    // end: no second read is needed to find that out. Any other short read
    // (a file that shrank, one whose size says nothing, such as those of
    // /proc) is followed by another.
    if (static_cast<std::size_t>(n) < wanted && filled == size) break;
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace

std::string RemoveDotDot(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '.' && i + 1 < path.size() && path[i + 1] == '.') {
      ++i;
      continue;
    }
    out.push_back(path[i]);
  }
  return out;
}

Result<std::string> GetLocalFile(const net::Request& request, std::string_view root) {
  const std::string client = ClientAddress(request);
  const std::string& path = request.path;

  // The extension of the last element, from its last ".".
  const std::string_view last = std::string_view(path).substr(path.rfind('/') + 1);
  const auto dot = last.rfind('.');
  const std::string_view extension = dot == std::string_view::npos ? "" : last.substr(dot);
  if (extension != ".md" && extension != ".markdown") {
    return Error("[inkfold]getLocalFile(): client:" + client + ", path:" + path +
                 ", invalid extension: " + std::string(extension));
  }

  const std::string cleaned = RemoveDotDot(path);
  const std::string file_name = std::string(root) + cleaned;
  constexpr std::string_view kReading = "[inkfold]getLocalFile(): client:";
  std::string line;
  line.reserve(kReading.size() + client.size() + cleaned.size() + 32);
  line.append(kReading);
  line.append(log::Escaped(client));
  line.append(", reading file: ");
  line.append(log::Escaped(cleaned));
  log::Info(line);

  Result<std::string> content = readWholeFile(file_name);
  if (!content.ok()) {
    return Error("[inkfold] getLocalFile(): client:" + client + ", failed to get content of: " +
                     cleaned + ", err: " + content.error().message(),
                 std::make_shared<Error>(content.error()));
  }
  return content;
}

}  // namespace inkfold::page
