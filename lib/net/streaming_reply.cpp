// The reply stream of a connection: writing the head and the body pieces
// of a reply while its handler makes them, each as the client reads.
#include "lib/net/streaming_reply.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <ctime>
#include <string_view>

#include "lib/net/http_wire.h"

// g++ 12 reports a mismatched new and delete in Asio's coroutine frames
// whenever it inlines a frame's allocation but not its release (both sides
// are the same recycling allocator); which frames it inlines changes with
// any edit of this file, so the false report is silenced here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace inkfold::net::detail {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

constexpr std::string_view kCrlf = "\r\n";

// RFC 9112 section 7.1: the chunk size in hexadecimal, then CRLF.
void appendChunkSize(std::string& out, std::size_t size) {
  char digits[2 * sizeof size];
  std::size_t n = 0;
  do {
    digits[n++] = "0123456789abcdef"[size & 15];
    size >>= 4;
  } while (size != 0);
  while (n != 0) out.push_back(digits[--n]);
  out.append(kCrlf);
}

}  // namespace

StreamingReply::StreamingReply(asio::ip::tcp::socket& socket)
    : socket_(socket), wake_(socket.get_executor(), asio::steady_timer::time_point::max()) {}

void StreamingReply::Prepare(bool http10, bool head_request, bool keep_alive,
                             const std::atomic<bool>* closing, CancelSignal* client_gone) {
  http10_ = http10;
  head_request_ = head_request;
  keep_alive_ = keep_alive;
  closing_ = closing;
  client_gone_ = client_gone;
}

asio::awaitable<bool> StreamingReply::Start(Response& response) {
  if (started_) co_return false;
  // From here the server treats the reply as streamed: one that stops
  // before its head has gone closes the connection, never sends a part.
  started_ = true;
  // The client going away stops the reply, and any write that waits for
  // it. (The signal fires on this loop; fired already, it runs here.)
  client_gone_->OnFire([this] { cut(); });
  if (broken_) co_return false;
  with_body_ = !head_request_ && detail::StatusAllowsBody(response.status());
  chunked_ = !http10_;
  closes_ = http10_ || !keep_alive_ || closing_->load();
  head_.clear();
  detail::AppendResponseHead(
      head_, response, head_request_,
      closes_ ? detail::ConnectionHeader::kClose : detail::ConnectionHeader::kNone,
      std::time(nullptr),
      chunked_ ? detail::BodyFraming::kChunked : detail::BodyFraming::kUntilClose);
  buffers_.clear();
  if (with_body_ && response.body_size() != 0) {
    if (chunked_) appendChunkSize(head_, response.body_size());
    buffers_.emplace_back(asio::buffer(head_));
    response.ForEachPiece(
        [&](std::string_view piece) { buffers_.emplace_back(asio::buffer(piece)); });
    if (chunked_) buffers_.emplace_back(asio::buffer(kCrlf));
  } else {
    buffers_.emplace_back(asio::buffer(head_));
  }
  // The body's pieces are the response's own: wait until they are out.
  send();
  co_await Drain();
  response.ClearBody();
  co_return !broken_;
}

asio::awaitable<bool> StreamingReply::Write(std::string& piece) {
  if (!started_) co_return false;
  co_await Drain();
  if (broken_) co_return false;
  if (!with_body_ || piece.empty()) {
    piece.clear();
    co_return true;
  }
  head_.clear();
  if (chunked_) appendChunkSize(head_, piece.size());
  piece_.swap(piece);
  piece.clear();
  buffers_.clear();
  buffers_.emplace_back(asio::buffer(head_));
  buffers_.emplace_back(asio::buffer(piece_));
  if (chunked_) buffers_.emplace_back(asio::buffer(kCrlf));
  send();
  co_return true;
}

asio::awaitable<void> StreamingReply::Drain() {
  error_code ec;
  while (in_flight_) co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

void StreamingReply::Reset() {
  client_gone_->Clear();
  started_ = false;
  broken_ = false;
  std::string().swap(piece_);
}

void StreamingReply::send() {
  in_flight_ = true;
  asio::async_write(socket_, buffers_, [this](const error_code& ec, std::size_t) {
    in_flight_ = false;
    if (ec) broken_ = true;
    wake_.cancel();
  });
}

void StreamingReply::cut() {
  broken_ = true;
  if (in_flight_) {
    error_code ignored;
    socket_.cancel(ignored);
  }
}

}  // namespace inkfold::net::detail
