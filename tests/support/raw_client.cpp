/*
 * Speaks HTTP/1.1 over a plain blocking socket and parses replies by hand. fill() is where bytes
 * arrive: it waits with poll, then appends what it receives to pending_, and the reading methods
 * loop on it against one deadline. ReadReply cuts one reply off the front of pending_ and leaves
 * the rest, so several replies can be read in turn from one connection. Exchange and Get wrap this
 * for a single request.
 */
#include "support/raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string>

namespace inkfold::testing {
namespace {

// The size test comes first because std::equal takes no end for b and would read past it. The
// casts matter because tolower is undefined for negative char values.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

// For "HTTP/1.1 200 OK" the space is at 8 and atoi reads from 9, stopping after 200. A line
// without a space gives -1, which ReadReply treats like any status below 200: no body.
int HttpReply::status() const {
  const auto space = status_line.find(' ');
  if (space == std::string::npos) return -1;
  return std::atoi(status_line.c_str() + space + 1);
}

std::string HttpReply::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return v;
  }
  return {};
}

bool HttpReply::HasHeader(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return iequals(h.first, name); });
}

// A colon marks the host as IPv6, so it must come without brackets: "::1", not "[::1]". On failure
// fd_ ends up as -1, which is what connected() tests.
RawConnection::RawConnection(std::uint16_t port, std::string_view host) {
  const std::string h(host);
  const bool v6 = h.find(':') != std::string::npos;
  // Close-on-exec keeps processes that a test starts from inheriting the socket; a copy there
  // would hold the connection open after this object closes its own.
  fd_ = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  int rc;
  if (v6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    inet_pton(AF_INET6, h.c_str(), &a.sin6_addr);
    rc = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, h.c_str(), &a.sin_addr);
    rc = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0) {
    close(fd_);
    fd_ = -1;
  }
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) close(fd_);
}

RawConnection::RawConnection(RawConnection&& other) noexcept
    : fd_(other.fd_), pending_(std::move(other.pending_)) {
  // Without this both destructors would close the same descriptor.
  other.fd_ = -1;
}

bool RawConnection::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a closed
    // peer into an error return, where SIGPIPE would end the test program.
    const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void RawConnection::ShutdownSend() { shutdown(fd_, SHUT_WR); }

// The time left is worked out afresh on each pass, so interrupted calls don't extend the wait. It
// is cut to whole milliseconds: with less than one left, the deadline counts as passed.
bool RawConnection::fill(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    const int rc = poll(&p, 1, static_cast<int>(left.count()));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return false;
    char buffer[16384];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    pending_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
}

// Progress is kept in the local `consumed`, and pending_ is only erased once the reply is
// complete. After an empty result the bytes received so far are therefore still buffered for
// ReadUntilClose.
std::optional<HttpReply> RawConnection::ReadReply(bool head_request,
                                                  std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::size_t end;
  while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill(deadline)) return std::nullopt;
  }
  HttpReply reply;
  // The head stops before the blank line, so its last header line has no CRLF of its own; that is
  // why line_end may be npos below.
  const std::string head = pending_.substr(0, end);
  std::size_t line_end = head.find("\r\n");
  reply.status_line = head.substr(0, line_end);
  while (line_end != std::string::npos) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string line =
        head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
    const auto colon = line.find(':');
    // A line without a colon is left out of headers but still appears in raw.
    if (colon == std::string::npos) continue;
    reply.headers.emplace_back(line.substr(0, colon), trimmed(line.substr(colon + 1)));
  }
  // Skips the four bytes of the blank line; from here `consumed` is the offset in pending_ of the
  // first byte not yet used.
  std::size_t consumed = end + 4;
  const int status = reply.status();
  const bool no_body = head_request || status < 200 || status == 204 || status == 304;
  if (!no_body) {
    if (reply.HasHeader("Content-Length")) {
      const std::size_t length = std::stoul(reply.Header("Content-Length"));
      while (pending_.size() < consumed + length) {
        if (!fill(deadline)) return std::nullopt;
      }
      reply.body = pending_.substr(consumed, length);
      consumed += length;
    } else if (iequals(reply.Header("Transfer-Encoding"), "chunked")) {
      // For "5\r\nhello\r\n0\r\n\r\n" at offset 0, the size line ends at 1 and the data starts at
      // 3; 3 + 5 + 2 = 10 bytes must be there, and the next size line starts at 10. Its size 0
      // takes the final CRLF and ends the loop at 15.
      for (;;) {
        std::size_t size_end;
        while ((size_end = pending_.find("\r\n", consumed)) == std::string::npos) {
          if (!fill(deadline)) return std::nullopt;
        }
        const std::size_t size =
            std::stoul(pending_.substr(consumed, size_end - consumed), nullptr, 16);
        consumed = size_end + 2;
        while (pending_.size() < consumed + size + 2) {
          if (!fill(deadline)) return std::nullopt;
        }
        reply.body.append(pending_, consumed, size);
        consumed += size + 2;
        if (size == 0) break;
      }
    } else {
      while (fill(deadline)) {
      }
      consumed = pending_.size();
      reply.body = pending_.substr(end + 4);
    }
  }
  reply.raw = pending_.substr(0, consumed);
  pending_.erase(0, consumed);
  return reply;
}

std::string RawConnection::ReadUntilClose(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (fill(deadline)) {
  }
  std::string all = std::move(pending_);
  // A moved-from string has unspecified contents, so it is emptied explicitly.
  pending_.clear();
  return all;
}

bool RawConnection::HasInput() const {
  if (!pending_.empty()) return true;
  pollfd p{fd_, POLLIN, 0};
  // poll also reports end of stream and socket errors, so a positive result doesn't promise bytes.
  return poll(&p, 1, 0) > 0;
}

bool RawConnection::PeerClosed(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Bytes already buffered before the call don't count against the peer; only growth during the
  // wait does.
  const std::size_t before = pending_.size();
  while (fill(deadline)) {
  }
  if (pending_.size() != before) return false;
  // fill() gave up: end of stream, or the time ran out.
  pollfd p{fd_, POLLIN, 0};
  // Nothing to report here means the time ran out with the connection still open.
  if (poll(&p, 1, 0) <= 0) return false;
  char c;
  // Peeking takes nothing from the stream. 0 is an orderly close and -1 an error such as a reset;
  // both count as closed.
  return recv(fd_, &c, 1, MSG_PEEK) <= 0;
}

std::optional<HttpReply> Exchange(std::uint16_t port, std::string_view request_bytes,
                                  bool head_request) {
  RawConnection connection(port);
  if (!connection.connected() || !connection.Send(request_bytes)) return std::nullopt;
  return connection.ReadReply(head_request);
}

std::optional<HttpReply> Get(std::uint16_t port, std::string_view target,
                             std::string_view extra_headers) {
  std::string request = "GET ";
  request.append(target);
  request.append(" HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  request.append(extra_headers);
  request.append("\r\n");
  return Exchange(port, request);
}

}  // namespace inkfold::testing
