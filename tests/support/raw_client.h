#pragma once
// A raw-socket HTTP client for end-to-end tests: sends exact bytes and reads
// exact replies, so tests can check status lines, header order and bodies
// byte for byte, and send what no ordinary client would.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace inkfold::testing {

using namespace std::chrono_literals;

struct HttpReply {
  std::string status_line;                                   // "HTTP/1.1 200 OK", without CRLF
  std::vector<std::pair<std::string, std::string>> headers;  // in order, as sent
  std::string body;
  std::string raw;  // every byte of the reply

  int status() const;
  // The first value of `name` (any case), or "" when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

class RawConnection {
 public:
  // Connects to `host` (a numeric IPv4 or IPv6 address) and `port`; check
  // connected() before use.
  RawConnection(std::uint16_t port, std::string_view host = "127.0.0.1");
  ~RawConnection();
  RawConnection(RawConnection&& other) noexcept;
  RawConnection& operator=(RawConnection&&) = delete;

  bool connected() const { return fd_ >= 0; }

  // Sends all of `bytes`; false when the peer is gone.
  bool Send(std::string_view bytes);
  // Stops sending (the peer sees end of stream); reading still works.
  void ShutdownSend();

  // Reads one reply. A HEAD reply (head_request) and 1xx, 204 and 304
  // replies have no body; otherwise Content-Length, chunked coding or the
  // end of the stream delimits it. Nothing when the connection closes first
  // or `limit` passes.
  std::optional<HttpReply> ReadReply(bool head_request = false,
                                     std::chrono::milliseconds limit = 20s);
  // Reads until the peer closes (or `limit` passes) and returns the bytes,
  // including any left over from ReadReply.
  std::string ReadUntilClose(std::chrono::milliseconds limit = 20s);
  // True when the peer closes within `limit` without sending anything more.
  bool PeerClosed(std::chrono::milliseconds limit = 20s);
  // True when bytes (or the end of the stream) are waiting to be read now.
  bool HasInput() const;

 private:
  bool fill(std::chrono::steady_clock::time_point deadline);  // false on EOF, error or time-out
  int fd_ = -1;
  std::string pending_;  // bytes read but not consumed yet
};

// One request on a fresh connection, one reply.
std::optional<HttpReply> Exchange(std::uint16_t port, std::string_view request_bytes,
                                  bool head_request = false);

// "GET <target> HTTP/1.1" with Host and the extra header lines (each ending
// in CRLF), on a fresh connection.
std::optional<HttpReply> Get(std::uint16_t port, std::string_view target,
                             std::string_view extra_headers = "");

}  // namespace inkfold::testing
