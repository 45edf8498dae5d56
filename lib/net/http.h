#pragma once
// The request and response that handlers of the HTTP server see, and the
// handler type itself. Handlers are coroutines on the server's event loop:
// one that waits (for a data server, say) suspends and holds no thread.

// clang-format off
#include <utility>  // before Asio's coroutine headers (Boost 1.74)
// clang-format on

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/verb.hpp>
#include <boost/container/small_vector.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace inkfold::net {

namespace http = boost::beast::http;

// Fires once, from any thread, to stop work done for a request whose
// client has gone. Work that can be stopped sets a callback while it runs.
class CancelSignal {
 public:
  // Runs the callback (at most once in all) and every later one at once.
  void Fire() {
    std::function<void()> f;
    {
      std::lock_guard lock(lock_);
      fired_ = true;
      f = std::move(callback_);
      callback_ = nullptr;
    }
    if (f) f();
  }
  bool fired() const {
    std::lock_guard lock(lock_);
    return fired_;
  }
  // Sets the one callback, replacing any earlier one; runs it at once when
  // the signal has fired already.
  void OnFire(std::function<void()> f) {
    {
      std::lock_guard lock(lock_);
      if (!fired_) {
        callback_ = std::move(f);
        return;
      }
    }
    f();
  }
  // Drops the callback (and what it holds).
  void Clear() {
    std::function<void()> dropped;
    std::lock_guard lock(lock_);
    dropped.swap(callback_);
  }

 private:
  mutable std::mutex lock_;
  bool fired_ = false;
  std::function<void()> callback_;
};

struct Request {
  http::verb method = http::verb::get;
  std::string method_text;  // the method as received, e.g. "GET"
  std::string target;       // the request target as received
  std::string path;         // percent-decoded path, without the query
  std::string query;        // raw text after the first '?', without it
  bool has_query = false;   // a '?' was present (the query may be empty)
  http::fields headers;
  std::string remote_address;  // the peer as "host:port" ("[v6]:port" for IPv6)
  // Fires when the client closes its connection while the handler runs;
  // set by the server (null for a request made elsewhere: nothing fires).
  std::shared_ptr<CancelSignal> client_gone;
};

class Response;

// The server's way for a handler to send a reply while it is still making
// it, for pages too large to hold whole. Its calls are made from the
// handler's own coroutine on the connection's event loop (not from a
// worker): they wait for the client without holding a thread, so a client
// that reads slowly or not at all holds up nothing but its own reply.
// After Start the reply's head has gone out: the handler can no longer
// change it, and a handler that fails (throws) then ends the reply cut
// short, with the connection closed.
class ReplyStream {
 public:
  // Sends the head of `response` (its status and headers; the server picks
  // the framing: chunked coding for HTTP/1.1, the end of the connection for
  // HTTP/1.0) and the body it holds so far, which is cleared. Completes
  // when that is written. False when the client is gone; nothing more is
  // sent then.
  virtual boost::asio::awaitable<bool> Start(Response& response) = 0;
  // Sends `piece` next, taking over its storage: completes once the piece
  // before it has been written and this one is on its way, so at most one
  // piece waits for the client while the handler makes the next. `piece`
  // comes back empty, with the storage of a piece already written. False
  // as for Start.
  virtual boost::asio::awaitable<bool> Write(std::string& piece) = 0;

 protected:
  ~ReplyStream() = default;
};

// A reply built in memory, unless its handler sends it through stream().
// The server adds Date and, where the status allows a body, Content-Length
// from the body size; for HEAD it sends no body (a HEAD handler that writes
// no body may set Content-Length itself, and that value is sent). Header
// values cannot break the reply: CR, LF and NUL in them go out as blanks.
class Response {
 public:
  unsigned status() const { return status_; }
  void SetStatus(unsigned status) { status_ = status; }

  http::fields& headers() { return headers_; }
  const http::fields& headers() const { return headers_; }

  // Appends a copy of `bytes` to the body.
  void Write(std::string_view bytes) {
    if (bytes.empty()) return;
    if (pieces_.empty() || pieces_.back().owned == kStatic) {
      pieces_.push_back({owned_.size(), {}});
      owned_.emplace_back();
    }
    owned_[pieces_.back().owned].append(bytes);
    size_ += bytes.size();
  }

  // Appends `bytes`, taking over their storage instead of copying them.
  void WriteOwned(std::string bytes) {
    if (bytes.empty()) return;
    size_ += bytes.size();
    pieces_.push_back({owned_.size(), {}});
    owned_.push_back(std::move(bytes));
  }

  // Appends `bytes` without copying them; they must stay valid for the life
  // of the process (data compiled into the executable).
  void WriteStatic(std::string_view bytes) {
    if (bytes.empty()) return;
    pieces_.push_back({kStatic, bytes});
    size_ += bytes.size();
  }

  void ClearBody() {
    pieces_.clear();
    owned_.clear();
    size_ = 0;
  }

  std::size_t body_size() const { return size_; }

  // The body as a sequence of views, in order; valid until the next change.
  template <class F>
  void ForEachPiece(F&& f) const {
    for (const Piece& p : pieces_) {
      f(p.owned == kStatic ? p.fixed : std::string_view(owned_[p.owned]));
    }
  }

  // Where the server lets this reply be sent while it is made; null where
  // it cannot (a handler run outside a server).
  ReplyStream* stream() const { return stream_; }
  void SetStream(ReplyStream* stream) { stream_ = stream; }

  std::string BodyString() const {
    std::string s;
    s.reserve(size_);
    ForEachPiece([&](std::string_view v) { s.append(v); });
    return s;
  }

 private:
  static constexpr std::size_t kStatic = static_cast<std::size_t>(-1);
  struct Piece {
    std::size_t owned;       // index in owned_; kStatic for a static piece
    std::string_view fixed;  // the static bytes
  };
  unsigned status_ = 200;
  http::fields headers_;
  // A page is a few pieces: kept inline, they cost no allocation.
  boost::container::small_vector<std::string, 3> owned_;
  boost::container::small_vector<Piece, 6> pieces_;
  std::size_t size_ = 0;
  ReplyStream* stream_ = nullptr;
};

using Handler = std::function<boost::asio::awaitable<void>(const Request&, Response&)>;

}  // namespace inkfold::net
