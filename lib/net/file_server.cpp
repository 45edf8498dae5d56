// Static file serving. A request walks: the index.html redirect, open, the
// trailing-slash redirects, then either a directory (index.html or a
// listing) or a file: Last-Modified, the preconditions of RFC 7232 in the
// order of its section 6, then the Range header of RFC 7233. Bytes that live
// for the life of the process are sent as views, never copied.

#include "lib/net/file_server.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <random>

#include "lib/net/error_reply.h"
#include "lib/net/http_date.h"
#include "lib/net/router.h"
#include "lib/text/ascii.h"
#include "lib/text/html_escape.h"
#include "lib/url/percent.h"

namespace inkfold::net {
namespace {

using std::chrono::floor;
using std::chrono::seconds;

// Whole seconds, as HTTP-dates carry them (RFC 7232 sections 3.3 and 3.4
// compare at that resolution).
FileTime wholeSeconds(FileTime t) { return floor<seconds>(t); }

bool isUnknownTime(FileTime t) { return t == FileTime{}; }

// ---- Entity-tag lists (RFC 7232 section 2.3) ----

std::string_view trimWhiteSpace(std::string_view s) {
  return text::Trim(s, text::kWhiteSpaceAndLineEnds);
}

// The length of the entity-tag at the start of `s` (W/ prefix included), or
// 0 when `s` does not start with one.
std::size_t entityTagLength(std::string_view s) {
  std::size_t start = s.starts_with("W/") ? 2 : 0;
  if (s.size() < start + 2 || s[start] != '"') return 0;
  for (std::size_t i = start + 1; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"') return i + 1;
    if (c != 0x21 && (c < 0x23 || c == 0x7f)) return 0;  // not etagc
  }
  return 0;
}

// How an If-Match or If-None-Match list reads for a file without an
// entity tag: "*" anywhere in it, or only tags (which never match), or a
// malformed list.
enum class TagList { kAny, kTagsOnly, kMalformed };

TagList readTagList(std::string_view list) {
  for (;;) {
    list = trimWhiteSpace(list);
    if (list.empty()) return TagList::kTagsOnly;
    if (list[0] == ',') {
      list.remove_prefix(1);
      continue;
    }
    if (list[0] == '*') return TagList::kAny;
    const std::size_t n = entityTagLength(list);
    if (n == 0) return TagList::kMalformed;
    list.remove_prefix(n);
  }
}

// ---- Preconditions (RFC 7232 section 6) ----

enum class Condition { kNone, kTrue, kFalse };

bool isGetOrHead(const Request& r) {
  return r.method == http::verb::get || r.method == http::verb::head;
}

// Section 3.1: the file has no entity tag, so only "*" passes; a malformed
// list fails like a list of tags.
Condition checkIfMatch(const Request& r) {
  const std::string_view value = r.headers[http::field::if_match];
  if (value.empty()) return Condition::kNone;
  return readTagList(value) == TagList::kAny ? Condition::kTrue : Condition::kFalse;
}

// Section 3.4: fails when the file changed after the given date.
Condition checkIfUnmodifiedSince(const Request& r, FileTime mod_time) {
  const std::string_view value = r.headers[http::field::if_unmodified_since];
  if (value.empty() || isUnknownTime(mod_time)) return Condition::kNone;
  const std::optional<FileTime> since = ParseHttpDate(value);
  if (!since) return Condition::kNone;
  return wholeSeconds(mod_time) <= *since ? Condition::kTrue : Condition::kFalse;
}

// Section 3.2: false means "matched", i.e. the client's copy is current.
Condition checkIfNoneMatch(const Request& r) {
  const std::string_view value = r.headers[http::field::if_none_match];
  if (value.empty()) return Condition::kNone;
  return readTagList(value) == TagList::kAny ? Condition::kFalse : Condition::kTrue;
}

// Section 3.3: false means "not modified"; only GET and HEAD evaluate it.
Condition checkIfModifiedSince(const Request& r, FileTime mod_time) {
  if (!isGetOrHead(r)) return Condition::kNone;
  const std::string_view value = r.headers[http::field::if_modified_since];
  if (value.empty() || isUnknownTime(mod_time)) return Condition::kNone;
  const std::optional<FileTime> since = ParseHttpDate(value);
  if (!since) return Condition::kNone;
  return wholeSeconds(mod_time) <= *since ? Condition::kFalse : Condition::kTrue;
}

// RFC 7233 section 3.2: the Range applies only when the validator names
// this very version; with no entity tag that is an exact date match.
Condition checkIfRange(const Request& r, FileTime mod_time) {
  if (!isGetOrHead(r)) return Condition::kNone;
  const std::string_view value = r.headers[http::field::if_range];
  if (value.empty()) return Condition::kNone;
  if (entityTagLength(value) != 0 || isUnknownTime(mod_time)) return Condition::kFalse;
  const std::optional<FileTime> date = ParseHttpDate(value);
  return date && *date == wholeSeconds(mod_time) ? Condition::kTrue : Condition::kFalse;
}

// RFC 7232 section 4.1: a 304 carries no representation headers.
void notModified(Response& response) {
  response.headers().erase(http::field::content_type);
  response.headers().erase(http::field::content_length);
  response.ClearBody();
  response.SetStatus(304);
}

// Evaluates the preconditions in the order of RFC 7232 section 6. Returns
// true when the reply is complete (304 or 412); otherwise `range` is the
// Range header to honour, empty when there is none or If-Range voids it.
bool checkPreconditions(const Request& r, Response& response, FileTime mod_time,
                        std::string_view& range) {
  Condition c = checkIfMatch(r);
  if (c == Condition::kNone) c = checkIfUnmodifiedSince(r, mod_time);
  if (c == Condition::kFalse) {
    response.SetStatus(412);
    return true;
  }
  switch (checkIfNoneMatch(r)) {
    case Condition::kFalse:
      if (isGetOrHead(r)) {
        notModified(response);
      } else {
        response.SetStatus(412);
      }
      return true;
    case Condition::kNone:
      if (checkIfModifiedSince(r, mod_time) == Condition::kFalse) {
        notModified(response);
        return true;
      }
      break;
    case Condition::kTrue:
      break;
  }
  range = r.headers[http::field::range];
  if (!range.empty() && checkIfRange(r, mod_time) == Condition::kFalse) range = {};
  return false;
}

// ---- Byte ranges (RFC 7233 section 2.1) ----

struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
};

enum class RangeOutcome { kOk, kInvalid, kNoOverlap };

// 1*DIGIT that fits in 63 bits.
bool parsePosition(std::string_view s, std::uint64_t& value) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  return error == std::errc() && end == s.data() + s.size() && value <= INT64_MAX;
}

// Parses a "bytes=" range set against a representation of `size` bytes.
// Ranges that start at or past the end are dropped; when nothing is left of
// a set that had some, no range overlaps (section 4.4).
RangeOutcome parseRanges(std::string_view header, std::uint64_t size,
                         std::vector<ByteRange>& ranges) {
  constexpr std::string_view kUnit = "bytes=";
  if (!header.starts_with(kUnit)) return RangeOutcome::kInvalid;
  header.remove_prefix(kUnit.size());
  bool dropped = false;
  while (true) {
    const std::size_t comma = header.find(',');
    const std::string_view spec = trimWhiteSpace(header.substr(0, comma));
    if (!spec.empty()) {
      const std::size_t dash = spec.find('-');
      if (dash == std::string_view::npos) return RangeOutcome::kInvalid;
      const std::string_view first = trimWhiteSpace(spec.substr(0, dash));
      const std::string_view last = trimWhiteSpace(spec.substr(dash + 1));
      std::uint64_t a = 0, b = 0;
      if (first.empty()) {
        // suffix-byte-range-spec: the final `b` bytes. A zero suffix, or any
        // suffix of an empty file, selects nothing and so cannot overlap.
        if (!parsePosition(last, b)) return RangeOutcome::kInvalid;
        b = std::min(b, size);
        if (b == 0) {
          dropped = true;
        } else {
          ranges.push_back({size - b, b});
        }
      } else {
        // A range that starts past the end is dropped whatever its end says.
        if (!parsePosition(first, a)) return RangeOutcome::kInvalid;
        if (a >= size) {
          dropped = true;
        } else if (last.empty()) {
          ranges.push_back({a, size - a});  // to the end
        } else {
          if (!parsePosition(last, b) || b < a) return RangeOutcome::kInvalid;
          ranges.push_back({a, std::min(b + 1, size) - a});
        }
      }
    }
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  if (dropped && ranges.empty()) return RangeOutcome::kNoOverlap;
  return RangeOutcome::kOk;
}

// ---- Content ----

struct TypeByExtension {
  std::string_view extension;
  std::string_view type;
};
constexpr TypeByExtension kTypes[] = {
    {".avif", "image/avif"},
    {".css", "text/css; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
    {".webp", "image/webp"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".xml", "text/xml; charset=utf-8"},
};

std::string_view contentType(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string_view extension = name.substr(dot);
    for (const TypeByExtension& t : kTypes) {
      if (text::EqualsIgnoreCase(extension, t.extension)) return t.type;
    }
  }
  return "application/octet-stream";
}

// Appends `length` bytes from `start`: a view when the bytes are static,
// else a copy read through the handle.
void writeContent(OpenFile& file, std::uint64_t start, std::uint64_t length, Response& response) {
  if (const std::optional<std::string_view> bytes = file.StaticBytes()) {
    if (start < bytes->size()) response.WriteStatic(bytes->substr(start, length));
    return;
  }
  file.Seek(start);
  std::string buffer(length, '\0');
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const std::size_t n = file.Read(std::span<char>(buffer).subspan(filled));
    if (n == 0) break;
    filled += n;
  }
  buffer.resize(filled);
  response.Write(buffer);
}

std::string newBoundary() {
  thread_local std::mt19937_64 random{std::random_device{}()};
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string boundary(32, '0');
  for (std::size_t i = 0; i < boundary.size(); i += 16) {
    std::uint64_t bits = random();
    for (std::size_t j = 0; j < 16; ++j, bits >>= 4) boundary[i + j] = kHex[bits & 15];
  }
  return boundary;
}

std::string contentRange(const ByteRange& r, std::uint64_t size) {
  char text[80];
  const int n = std::snprintf(text, sizeof text, "bytes %llu-%llu/%llu",
                              static_cast<unsigned long long>(r.start),
                              static_cast<unsigned long long>(r.start + r.length - 1),
                              static_cast<unsigned long long>(size));
  return std::string(text, static_cast<std::size_t>(n));
}

// A file: Last-Modified, preconditions, then the whole file or its ranges.
void serveContent(const Request& request, Response& response, OpenFile& file,
                  const FileInfo& info) {
  if (!isUnknownTime(info.mod_time)) {
    response.headers().set(http::field::last_modified, FormatHttpDate(info.mod_time));
  }
  std::string_view range;
  if (checkPreconditions(request, response, info.mod_time, range)) return;

  const std::string_view type = contentType(info.name);
  response.headers().set(http::field::content_type, type);
  const std::uint64_t size = info.size;

  std::vector<ByteRange> ranges;
  if (!range.empty()) {
    switch (parseRanges(range, size, ranges)) {
      case RangeOutcome::kInvalid:
        ErrorReply(response, "invalid range", 416);
        return;
      case RangeOutcome::kNoOverlap:
        response.headers().set(http::field::content_range, "bytes */" + std::to_string(size));
        ErrorReply(response, "invalid range: failed to overlap", 416);
        return;
      case RangeOutcome::kOk:
        break;
    }
    // Overlapping or repeated ranges that ask for more than the whole file
    // get the whole file instead (RFC 7233 section 6.1).
    std::uint64_t total = 0;
    for (const ByteRange& r : ranges) total += r.length;
    if (total > size) ranges.clear();
  }

  response.headers().set(http::field::accept_ranges, "bytes");
  if (ranges.empty()) {
    response.SetStatus(200);
    writeContent(file, 0, size, response);
  } else if (ranges.size() == 1) {
    // RFC 7233 section 4.1: one part, described by Content-Range.
    response.SetStatus(206);
    response.headers().set(http::field::content_range, contentRange(ranges[0], size));
    writeContent(file, ranges[0].start, ranges[0].length, response);
  } else {
    // RFC 7233 section 4.1 and appendix A: multipart/byteranges, each part
    // with its own Content-Range and the file's Content-Type.
    response.SetStatus(206);
    const std::string boundary = newBoundary();
    response.headers().set(http::field::content_type, "multipart/byteranges; boundary=" + boundary);
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      std::string part_header;
      part_header.append(i == 0 ? "--" : "\r\n--").append(boundary).append("\r\n");
      part_header.append("Content-Range: ").append(contentRange(ranges[i], size)).append("\r\n");
      part_header.append("Content-Type: ").append(type).append("\r\n\r\n");
      response.Write(part_header);
      writeContent(file, ranges[i].start, ranges[i].length, response);
    }
    response.Write("\r\n--" + boundary + "--\r\n");
  }
}

// ---- Paths, redirects and listings ----

// The last element of a slash-separated path, as for a redirect: "." for an
// empty path.
std::string_view baseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return ".";
  if (path == "/") return path;
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Percent-encodes a path (RFC 3986 section 3.3): unreserved bytes and the
// delimiters a path may hold stay as they are. Unlike the router's path
// escape, "!", "'", "(", ")" and "*" are encoded too.
constexpr url::ByteSet kPathKeep = url::AlphanumericPlus("-_.~$&+,/:;=@");

void appendEscapedPath(std::string& out, std::string_view path) {
  url::AppendPercentEncoded(out, path, kPathKeep);
}

// A 301 to a location relative to the request path, keeping the query.
void localRedirect(const Request& request, Response& response, std::string location) {
  if (!request.query.empty()) location.append("?").append(EscapeQuery(request.query));
  response.headers().set(http::field::location, location);
  response.ClearBody();
  response.SetStatus(301);
}

void listDirectory(Response& response, const OpenFile& dir) {
  std::vector<FileInfo> entries = dir.ReadDir();
  std::sort(entries.begin(), entries.end(),
            [](const FileInfo& a, const FileInfo& b) { return a.name < b.name; });
  response.headers().set(http::field::content_type, "text/html; charset=utf-8");
  std::string body = "<pre>\n";
  for (FileInfo& entry : entries) {
    if (entry.is_dir) entry.name.push_back('/');
    body.append("<a href=\"");
    // A colon in the first element would read as a scheme (RFC 3986
    // section 4.2), so such a name gets "./" before it.
    const std::size_t colon = entry.name.find(':');
    if (colon != std::string::npos && entry.name.find('/') > colon) body.append("./");
    appendEscapedPath(body, entry.name);
    body.append("\">");
    text::AppendHtmlEscaped(body, entry.name);
    body.append("</a>\n");
  }
  body.append("</pre>\n");
  response.SetStatus(200);
  response.Write(body);
}

}  // namespace

void ServeFileTree(const FileTree& tree, const Request& request, Response& response) {
  const std::string_view path = request.path;

  // A request for index.html goes to its directory.
  if (path.ends_with("/index.html")) {
    localRedirect(request, response, "./");
    return;
  }

  // Open the path without its trailing slash.
  std::string_view name = path;
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  std::unique_ptr<OpenFile> file = tree.Open(name);
  if (!file) {
    ErrorReply(response, "404 page not found", 404);
    return;
  }
  FileInfo info = file->Stat();

  // Files are named without a trailing slash, directories with one.
  const bool slash = !path.empty() && path.back() == '/';
  if (!info.is_dir && slash) {
    std::string location = "../";
    appendEscapedPath(location, baseName(path));
    localRedirect(request, response, std::move(location));
    return;
  }
  if (info.is_dir && !slash) {
    std::string location;
    appendEscapedPath(location, baseName(path));
    location.push_back('/');
    localRedirect(request, response, std::move(location));
    return;
  }

  // A directory shows its index.html when it has one.
  if (info.is_dir) {
    std::string index_name(name);
    index_name.append("/index.html");
    if (std::unique_ptr<OpenFile> index = tree.Open(index_name)) {
      FileInfo index_info = index->Stat();
      if (!index_info.is_dir) {
        file = std::move(index);
        info = std::move(index_info);
      }
    }
  }

  // Otherwise its listing, with If-Modified-Since as the only condition.
  if (info.is_dir) {
    if (checkIfModifiedSince(request, info.mod_time) == Condition::kFalse) {
      notModified(response);
      return;
    }
    if (!isUnknownTime(info.mod_time)) {
      response.headers().set(http::field::last_modified, FormatHttpDate(info.mod_time));
    }
    listDirectory(response, *file);
    return;
  }

  serveContent(request, response, *file, info);
}

namespace {
// A coroutine of its own, so the frame holds the tree and not the closure.
boost::asio::awaitable<void> serveAsync(const FileTree& tree, const Request& request,
                                        Response& response) {
  ServeFileTree(tree, request, response);
  co_return;
}
}  // namespace

Handler FileServer(const FileTree& tree) {
  return [&tree](const Request& request, Response& response) {
    return serveAsync(tree, request, response);
  };
}

}  // namespace inkfold::net
