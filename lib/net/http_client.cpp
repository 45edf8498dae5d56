// libcurl's multi interface on Asio event loops.
//
// A lane is one multi handle with its connection pool on one thread: the
// client's own thread (`Impl::ioc`), which callers reach by posting, or the
// thread of an event loop that runs its fetches itself, whose coroutines
// use it directly, with no hand-over to another thread and back. libcurl
// tells a lane, through its socket callback, which sockets to watch for
// what, and through its timer callback when to wake it; Asio waits on those
// sockets and the one timer and hands each event back to
// curl_multi_socket_action. Callers are resumed by a post to their own
// executor.
//
// Sockets that turned readable are handed to libcurl in turns of the loop,
// each turn until it has read `burst_bytes` of bodies, and queued behind
// what the turn before it posted. Replies tend to come in bursts: a loop
// that sent a hundred fetches gets their replies in one wait of the
// reactor. Read all at once, the hundred bodies would be held, then the
// hundred pages converted from them held until their writes complete,
// several megabytes that the allocator gives back to the system when the
// burst is over and faults in again at the next. In turns, the callers on
// the loop convert and write their pages, and the writes' completions free
// them, before the next group of replies is read. Groups rather than single
// replies keep the requests that follow them together too: the data server
// is woken once for a group of them instead of once for each.
//
// Redirects are followed here rather than by libcurl, so that each hop gets
// the proxy its own URL needs, the limit's error names the URL concerned, and
// only http and https are ever followed.
//
// Sockets that libcurl opens go through our open and close callbacks, so a
// watch never outlives its socket. The name resolver's socket is the one
// libcurl closes without telling us first: it is watched through a duplicate,
// and a socket opened later under the same number takes over that watch.

#include "lib/net/http_client.h"

#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "lib/text/ascii.h"
#include "lib/url/percent.h"
#include "lib/url/split.h"
#include "lib/url/url_redact.h"

namespace inkfold::net {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char kUserAgent[] = "inkfold-http-client/1.0";
// A redirect's body is read up to this many bytes, so its connection can be
// reused; a longer one is cut off and its connection closed.
constexpr std::size_t kRedirectDrain = 2048;
// The body buffer is reserved from Content-Length up to this size only, so a
// false length cannot make us allocate much ahead of the bytes.
constexpr curl_off_t kMaxReserve = 16 << 20;
// A body of unknown size grows in blocks of this size, joined once at the
// end, each block freed as soon as it is copied, so the join holds one body
// and one block rather than two bodies. That needs blocks the allocator
// maps on their own, which it gives back to the system when freed: the
// server maps every allocation of 4 MiB or more (M_MMAP_THRESHOLD at start).
// Growing one buffer by doubling instead would hold one and a half bodies
// while it copies, and free ever larger blocks on the way, which glibc
// (with its threshold left to adjust itself) then serves from its arenas
// for the rest of the process.
constexpr std::size_t kBodyBlock = 4 << 20;
// Until it needs a block, the body grows in its own buffer up to this size.
constexpr std::size_t kSmallBody = 64 * 1024;

// Room for a body of `length` bytes and an eighth more: a Markdown document
// is normalised in its own buffer when it has room to grow (tabs expand), and
// capacity that is never written costs no memory.
std::size_t withGrowthRoom(std::size_t length) { return length + length / 8 + 4096; }
// Idle connections to data servers kept open for reuse.
constexpr long kMaxIdleConnections = 1024;
// Handles a lane keeps for its next fetches: no more than it keeps
// connections, which is how many fetches it can start at once without
// connecting, and at most this many (each holds its receive buffer).
constexpr std::size_t kMaxIdleHandles = 256;
// While an https connection is still being set up, its deadlines are checked
// at least this often.
constexpr std::chrono::seconds kWatchdogStep{1};
constexpr char kCancelled[] = "canceled: the client closed its connection";

using text::LoweredAscii;
using text::StartsWithIgnoreCase;

// Header values: blanks before, blanks and the line end after.
std::string_view trimmed(std::string_view s) {
  return text::TrimRight(text::TrimLeft(s, text::kOptionalWhiteSpace),
                         text::kWhiteSpaceAndLineEnds);
}

// "007" as "7", "000" as "0".
std::string_view withoutLeadingZeros(std::string_view digits) {
  const std::size_t first = digits.find_first_not_of('0');
  return first == std::string_view::npos ? digits.substr(digits.size() - 1) : digits.substr(first);
}

// The scheme of `url` in lower case, or empty when it begins with none.
std::string schemeOf(std::string_view url) { return LoweredAscii(url::SchemeOf(url)); }

// Bytes sent as they are: all but blanks and those from 0x80 up.
constexpr url::ByteSet kRequestKeep = [] {
  url::ByteSet keep{};
  for (int c = 0; c < 0x80; ++c) keep[c] = c != ' ';
  return keep;
}();

}  // namespace

// --- URL encoding ----------------------------------------------------------

std::string EncodeUrlForRequest(std::string_view url) {
  // Everything up to the end of the authority is sent as given.
  const std::size_t begin = url::AuthorityBegin(url, url::AuthorityRule::kFirstSeparator);
  const std::size_t from = begin == std::string_view::npos ? 0 : url::AuthorityEnd(url, begin);
  std::string out;
  out.reserve(url.size() + 16);
  out.append(url.substr(0, from));
  url::AppendPercentEncoded(out, url.substr(from), kRequestKeep);
  return out;
}

// --- The client --------------------------------------------------------------

namespace {

enum class BodyMode { kUndecided, kKeep, kRedirect, kUnread };

// One fetch, from Get() until its result is posted back.
struct Transfer {
  std::string url;  // the hop being fetched, as sent
  int redirects = 0;
  std::function<void()> complete;  // posts the resumption to the caller
  std::optional<Result<HttpReply>> result;

  // Used on the client's thread only.
  void* lane = nullptr;  // the Lane that runs it
  CURL* easy = nullptr;
  bool https = false;
  std::optional<Clock::time_point> tcp_connected;  // https hops: when TCP stood
  std::vector<curl_socket_t> hop_sockets;          // https hops: sockets opened
  bool in_multi = false;
  std::uint64_t hop = 0;
  Clock::time_point hop_start;
  std::optional<asio::steady_timer> watchdog;  // made for the first https hop
  bool in_headers = false;
  bool has_location = false;
  bool stopped = false;        // we ended the exchange on purpose
  bool cancelled = false;      // the caller no longer wants the result
  std::string framing_error;   // why the reply's framing was refused
  std::string content_length;  // the reply's Content-Length, once seen
  bool has_transfer_encoding = false;
  bool content_encoded = false;  // Content-Length counts the packed bytes
  BodyMode body_mode = BodyMode::kUndecided;
  std::size_t drained = 0;
  std::string body;
  std::vector<std::string> body_blocks;  // what came after `body` filled up
  char errbuf[CURL_ERROR_SIZE] = {};
};

bool isRedirect(long code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// Watches one socket for libcurl.
struct SocketWatch {
  SocketWatch(const asio::any_io_executor& executor, int fd, bool duplicate)
      : descriptor(executor), owns_fd(duplicate) {
    boost::system::error_code ec;
    descriptor.assign(fd, ec);
    if (ec && duplicate) ::close(fd);
  }
  ~SocketWatch() { drop(); }

  // Stops watching; pending waits end with operation_aborted.
  void drop() {
    closed = true;
    if (!descriptor.is_open()) return;
    boost::system::error_code ec;
    if (owns_fd) {
      descriptor.close(ec);
    } else {
      descriptor.release();
    }
  }

  asio::posix::stream_descriptor descriptor;
  bool owns_fd;    // the descriptor holds a duplicate of libcurl's socket
  int wanted = 0;  // CURL_POLL_IN / CURL_POLL_OUT bits
  // libcurl has wanted to read from it: its connection stood. Until then
  // libcurl only waits for the connect to end, with a write.
  bool was_read = false;
  bool reading = false;
  bool writing = false;
  bool closed = false;
};

// What every lane of a client reads and none changes.
struct ClientConfig {
  explicit ClientConfig(HttpClientOptions o) : options(std::move(o)) {
    // libcurl's own "Accept: */*" is left out: the request carries only the
    // client's identification and what the transfer needs.
    headers = curl_slist_append(nullptr, "Accept:");
  }
  ~ClientConfig() { curl_slist_free_all(headers); }
  ClientConfig(const ClientConfig&) = delete;
  ClientConfig& operator=(const ClientConfig&) = delete;

  HttpClientOptions options;
  curl_slist* headers = nullptr;
};

// One libcurl multi handle with its connection pool, driven on one thread:
// the client's own, or an event loop's (RunFetchesOnLoop). Everything here
// runs on that thread.
class Lane : public std::enable_shared_from_this<Lane> {
 public:
  Lane(asio::any_io_executor executor, std::shared_ptr<const ClientConfig> config);
  ~Lane() { Close(); }
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;

  // Fails every fetch in flight ("client shut down"), closes the kept
  // connections and stops; later fetches fail at once.
  void Close();
  // No fetch runs and no connection is kept.
  bool Idle() const { return transfers.empty() && sockets.empty(); }
  // Called (on the lane's thread) when the lane turns idle; empty: never.
  std::function<void()> when_idle;

  void start(Transfer* t);
  CURL* takeHandle();
  void keepHandle(CURL* e);
  void startHop(Transfer& t);
  void hopDone(Transfer& t, CURLcode rc);
  void armWatchdog(Transfer& t, Clock::time_point at);
  void checkHandshake(Transfer& t);
  void noteConnected(curl_socket_t fd);
  void endConnecting(Transfer& t);
  void fail(Transfer& t, std::string_view cause);
  void cancel(Transfer& t);
  void finish(Transfer& t, Result<HttpReply> result);

  void act(curl_socket_t fd, int events);
  void queueReadable(std::shared_ptr<SocketWatch> w, curl_socket_t fd);
  void postReadNext();
  void readNext();
  void collectDone();
  void arm(const std::shared_ptr<SocketWatch>& w, curl_socket_t fd);
  void watch(curl_socket_t fd, int wanted);
  void forget(curl_socket_t fd);

  static int onSocket(CURL*, curl_socket_t fd, int what, void* userp, void*);
  static int onTimer(CURLM*, long timeout_ms, void* userp);
  void armTimer(Clock::time_point at);
  static curl_socket_t onOpenSocket(void* clientp, curlsocktype, curl_sockaddr* address);
  static int onCloseSocket(void* clientp, curl_socket_t fd);
  static void noteContentLength(Transfer& t, std::string_view values);
  static size_t onHeader(char* data, size_t size, size_t count, void* userp);
  static size_t onWrite(char* data, size_t size, size_t count, void* userp);
  static void appendBody(Transfer& t, const char* data, std::size_t length);
  // The whole body of the reply; leaves the transfer's buffers empty.
  static std::string takeBody(Transfer& t);

  asio::any_io_executor executor;
  std::shared_ptr<const ClientConfig> config;
  const HttpClientOptions& options;
  asio::steady_timer timer;
  bool timer_armed = false;                    // a wait on `timer` is out
  std::optional<Clock::time_point> timer_due;  // libcurl's timeout, if any
  CURLM* multi = nullptr;
  std::vector<CURL*> idle_handles;  // set up, not in a fetch
  std::unordered_map<curl_socket_t, std::shared_ptr<SocketWatch>> sockets;
  // Sockets found readable, not yet handed to libcurl, in the order found.
  std::deque<std::pair<std::shared_ptr<SocketWatch>, curl_socket_t>> readable;
  std::size_t turn_bytes = 0;                // of bodies, read in this turn of readNext
  std::unordered_set<curl_socket_t> opened;  // sockets that onOpenSocket made
  // Sockets of https hops whose TCP connection is not known to stand yet.
  std::unordered_map<curl_socket_t, Transfer*> connecting;
  std::unordered_set<Transfer*> transfers;  // owned by their Get() frames
  std::uint64_t hops = 0;                   // numbers every hop of every transfer
};

Lane::Lane(asio::any_io_executor e, std::shared_ptr<const ClientConfig> c)
    : executor(std::move(e)), config(std::move(c)), options(config->options), timer(executor) {
  multi = curl_multi_init();
  if (multi != nullptr) {
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Lane::onSocket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Lane::onTimer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
    // Idle connections kept for reuse. As many as fetches run at once
    // (each client connection has at most one): with fewer, every burst
    // beyond the pool ends in connections closed and opened anew.
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, kMaxIdleConnections);
  }
}

void Lane::Close() {
  when_idle = nullptr;
  std::vector<Transfer*> open(transfers.begin(), transfers.end());
  for (Transfer* t : open) {
    if (t->in_multi) curl_multi_remove_handle(multi, t->easy);
    t->in_multi = false;
    fail(*t, "client shut down");
  }
  for (CURL* e : idle_handles) curl_easy_cleanup(e);
  idle_handles.clear();
  if (multi != nullptr) curl_multi_cleanup(multi);  // closes kept connections
  multi = nullptr;
  for (auto& entry : sockets) entry.second->drop();
  sockets.clear();
  readable.clear();
  timer_due.reset();
  timer.cancel();
}

void Lane::start(Transfer* t) {
  transfers.insert(t);
  t->lane = this;
  if (t->cancelled) {
    fail(*t, kCancelled);
    return;
  }
  t->easy = multi != nullptr ? takeHandle() : nullptr;
  if (t->easy == nullptr) {
    fail(*t, "out of memory");
    return;
  }
  CURL* e = t->easy;
  curl_easy_setopt(e, CURLOPT_PRIVATE, t);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, t);
  startHop(*t);
}

// A handle with the options every fetch shares: one a fetch left behind,
// or a new one. Making a handle costs a few allocations and a dozen
// settings; a handle that served a fetch serves the next one alike, as
// libcurl resets its transfer state when it is added again.
CURL* Lane::takeHandle() {
  if (!idle_handles.empty()) {
    CURL* e = idle_handles.back();
    idle_handles.pop_back();
    return e;
  }
  CURL* e = curl_easy_init();
  if (e == nullptr) return nullptr;
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Lane::onHeader);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Lane::onWrite);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Lane::onOpenSocket);
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &Lane::onCloseSocket);
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, this);
  curl_easy_setopt(e, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, config->headers);
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // The proxy rules decide alone; libcurl would read NO_PROXY again.
  curl_easy_setopt(e, CURLOPT_NOPROXY, "");
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);  // the path goes out as given
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_TIMEOUT, 0L);  // no limit on a whole exchange
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, 30L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, 30L);
  return e;
}

// Keeps `e` for the next fetch; what pointed at the fetch that used it
// points nowhere.
void Lane::keepHandle(CURL* e) {
  if (idle_handles.size() >= std::min(kMaxIdleHandles, sockets.size())) {
    curl_easy_cleanup(e);
    return;
  }
  curl_easy_setopt(e, CURLOPT_PRIVATE, nullptr);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, nullptr);
  idle_handles.push_back(e);
}

void Lane::startHop(Transfer& t) {
  const std::string scheme = schemeOf(t.url);
  if (scheme != "http" && scheme != "https") {
    fail(t, "unsupported protocol scheme \"" + scheme + "\"");
    return;
  }
  const bool https = scheme == "https";
  endConnecting(t);
  t.https = https;
  t.tcp_connected.reset();
  t.hop = ++hops;
  t.in_headers = false;
  t.has_location = false;
  t.stopped = false;
  t.framing_error.clear();
  t.content_length.clear();
  t.has_transfer_encoding = false;
  t.content_encoded = false;
  t.body_mode = BodyMode::kUndecided;
  t.drained = 0;
  t.body.clear();
  t.body_blocks.clear();
  t.errbuf[0] = '\0';
  curl_easy_setopt(t.easy, CURLOPT_URL, t.url.c_str());
  // An empty proxy also keeps libcurl from reading the environment itself.
  curl_easy_setopt(t.easy, CURLOPT_PROXY, std::string(options.proxies.ProxyFor(t.url)).c_str());
  // For https libcurl's limit covers the handshake too; the watchdog below
  // holds each part to its own limit, and libcurl's is only a backstop.
  auto connect_limit = options.connect_timeout;
  if (https) connect_limit += options.tls_handshake_timeout + kWatchdogStep;
  curl_easy_setopt(t.easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_limit.count()));
  t.hop_start = Clock::now();
  const CURLMcode mc = curl_multi_add_handle(multi, t.easy);
  if (mc != CURLM_OK) {
    fail(t, curl_multi_strerror(mc));
    return;
  }
  t.in_multi = true;
  if (https)
    armWatchdog(t, t.hop_start + std::min(options.tls_handshake_timeout, options.connect_timeout));
}

void Lane::armWatchdog(Transfer& t, Clock::time_point at) {
  if (!t.watchdog) t.watchdog.emplace(executor);
  t.watchdog->expires_at(at);
  t.watchdog->async_wait([this, raw = &t, hop = t.hop](const boost::system::error_code& ec) {
    // A hop number is never used twice, so a transfer that ended (even one
    // whose memory now holds another) does not match.
    if (ec || transfers.count(raw) == 0 || raw->hop != hop || !raw->in_multi) return;
    checkHandshake(*raw);
  });
}

// Holds an https hop to the connect limit until its TCP connection stands,
// then to the handshake limit until the request can go out.
void Lane::checkHandshake(Transfer& t) {
  curl_off_t pretransfer = 0;
  curl_easy_getinfo(t.easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
  if (pretransfer > 0) return;
  // A connect that ended at once raises no write event: look at the sockets.
  for (std::size_t i = 0; !t.tcp_connected && i < t.hop_sockets.size(); ++i)
    noteConnected(t.hop_sockets[i]);
  const Clock::time_point now = Clock::now();
  std::string cause;
  if (!t.tcp_connected) {
    const Clock::time_point limit = t.hop_start + options.connect_timeout;
    if (now < limit) {
      armWatchdog(t, std::min(limit, now + kWatchdogStep));
      return;
    }
    cause = "connection timed out after " + std::to_string(options.connect_timeout.count()) + " ms";
  } else {
    const Clock::time_point limit = *t.tcp_connected + options.tls_handshake_timeout;
    if (now < limit) {
      armWatchdog(t, limit);
      return;
    }
    cause = "TLS handshake timeout";
  }
  curl_multi_remove_handle(multi, t.easy);
  t.in_multi = false;
  fail(t, cause);
}

void Lane::hopDone(Transfer& t, CURLcode rc) {
  t.in_multi = false;
  endConnecting(t);
  if (t.watchdog) t.watchdog->cancel();
  if (!t.framing_error.empty()) {
    fail(t, t.framing_error);
    return;
  }
  long code = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
  const bool reply_in = t.body_mode != BodyMode::kUndecided;
  if (t.body_mode == BodyMode::kRedirect) {
    char* location = nullptr;
    curl_easy_getinfo(t.easy, CURLINFO_REDIRECT_URL, &location);
    if (location != nullptr && *location != '\0') {
      t.url = EncodeUrlForRequest(location);
      if (t.redirects >= options.max_redirects) {
        fail(t, "stopped after " + std::to_string(options.max_redirects) + " redirects");
        return;
      }
      ++t.redirects;
      startHop(t);
      return;
    }
  }
  // A reply other than 200 counts by its status alone, even when its unread
  // body ended in an error.
  if (rc == CURLE_OK || (reply_in && t.body_mode != BodyMode::kKeep)) {
    HttpReply reply;
    reply.status = static_cast<unsigned>(code);
    if (code == 200) reply.body = takeBody(t);
    finish(t, std::move(reply));
    return;
  }
  std::string cause =
      t.errbuf[0] != '\0' ? std::string(t.errbuf) : std::string(curl_easy_strerror(rc));
  while (!cause.empty() && (cause.back() == '\n' || cause.back() == '\r')) cause.pop_back();
  if (reply_in) {
    // The 200 reply's headers came, its body did not come whole.
    HttpReply reply;
    reply.status = 200;
    reply.body_error.emplace(std::move(cause));
    finish(t, std::move(reply));
    return;
  }
  fail(t, cause);
}

void Lane::fail(Transfer& t, std::string_view cause) {
  std::string text = "Get ";
  text.append(url::RedactPassword(t.url));
  text.append(": ");
  text.append(cause);
  finish(t, Error(std::move(text)));
}

// Ends the exchange where it stands and closes its connection, as a request
// or reply cut off in the middle leaves nothing to reuse.
void Lane::cancel(Transfer& t) {
  t.cancelled = true;
  if (transfers.count(&t) == 0) return;  // not started yet, or over
  if (t.in_multi) {
    curl_easy_setopt(t.easy, CURLOPT_FORBID_REUSE, 1L);
    curl_multi_remove_handle(multi, t.easy);
    curl_easy_setopt(t.easy, CURLOPT_FORBID_REUSE, 0L);  // the handle is kept for reuse
  }
  t.in_multi = false;
  fail(t, kCancelled);
}

void Lane::finish(Transfer& t, Result<HttpReply> result) {
  endConnecting(t);
  if (t.in_multi) curl_multi_remove_handle(multi, t.easy);
  t.in_multi = false;
  if (t.easy != nullptr) keepHandle(t.easy);
  t.easy = nullptr;
  t.watchdog.reset();
  t.body.clear();
  t.body_blocks.clear();
  t.result.emplace(std::move(result));
  transfers.erase(&t);
  // The last touch: the caller may free `t` as soon as it resumes. The
  // resumption is taken out of `t` first, since it holds the caller's
  // frame, which holds `t`: a loop destroyed before it runs the resumption
  // then frees them both.
  const std::function<void()> complete = std::move(t.complete);
  t.complete = nullptr;
  complete();
  if (when_idle && multi != nullptr && Idle()) when_idle();
}

void Lane::act(curl_socket_t fd, int events) {
  if (multi == nullptr) return;
  int running = 0;
  curl_multi_socket_action(multi, fd, events, &running);
  collectDone();
}

void Lane::collectDone() {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    CURL* easy = msg->easy_handle;
    const CURLcode rc = msg->data.result;
    Transfer* t = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &t);
    curl_multi_remove_handle(multi, easy);
    if (t != nullptr) hopDone(*t, rc);
  }
}

void Lane::arm(const std::shared_ptr<SocketWatch>& w, curl_socket_t fd) {
  if ((w->wanted & CURL_POLL_IN) && !w->reading) {
    w->reading = true;
    w->descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                             [this, w, fd](const boost::system::error_code& ec) {
                               if (ec || w->closed || !(w->wanted & CURL_POLL_IN)) {
                                 w->reading = false;
                                 return;
                               }
                               // Still counts as reading: no second wait
                               // starts while it is queued.
                               queueReadable(w, fd);
                             });
  }
  if ((w->wanted & CURL_POLL_OUT) && !w->writing) {
    w->writing = true;
    w->descriptor.async_wait(asio::posix::descriptor_base::wait_write,
                             [this, w, fd](const boost::system::error_code& ec) {
                               w->writing = false;
                               if (ec || w->closed || !(w->wanted & CURL_POLL_OUT)) return;
                               noteConnected(fd);
                               act(fd, CURL_CSELECT_OUT);
                               if (!w->closed) arm(w, fd);
                             });
  }
}

// A turn of readNext is posted while the queue holds a socket.
void Lane::queueReadable(std::shared_ptr<SocketWatch> w, curl_socket_t fd) {
  readable.emplace_back(std::move(w), fd);
  if (readable.size() == 1) postReadNext();
}

void Lane::postReadNext() {
  asio::post(executor, [lane = weak_from_this()] {
    if (const auto open = lane.lock()) open->readNext();
  });
}

// Hands readable sockets to libcurl in order until a turn's bodies are
// read, then queues the next turn behind whatever this one posted. (The
// queue is empty here when the lane closed meanwhile.)
void Lane::readNext() {
  turn_bytes = 0;
  for (bool first = true; !readable.empty() && (first || turn_bytes < options.burst_bytes);
       first = false) {
    const std::shared_ptr<SocketWatch> w = std::move(readable.front().first);
    const curl_socket_t fd = readable.front().second;
    readable.pop_front();
    w->reading = false;
    if (!w->closed && (w->wanted & CURL_POLL_IN)) {
      act(fd, CURL_CSELECT_IN);
      if (!w->closed) arm(w, fd);
    }
  }
  if (!readable.empty()) postReadNext();
}

// A connecting socket turns writable when its TCP handshake has ended; it
// stands if it has a peer. libcurl's own connect time for https includes the
// TLS handshake, so it cannot tell the two limits apart.
void Lane::noteConnected(curl_socket_t fd) {
  const auto it = connecting.find(fd);
  if (it == connecting.end()) return;
  sockaddr_storage peer{};
  socklen_t size = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) return;
  Transfer& t = *it->second;
  t.tcp_connected = Clock::now();
  endConnecting(t);
}

void Lane::endConnecting(Transfer& t) {
  for (const curl_socket_t fd : t.hop_sockets) {
    const auto it = connecting.find(fd);
    if (it != connecting.end() && it->second == &t) connecting.erase(it);
  }
  t.hop_sockets.clear();
}

void Lane::watch(curl_socket_t fd, int wanted) {
  std::shared_ptr<SocketWatch>& w = sockets[fd];
  if (!w) {
    const bool ours = opened.count(fd) != 0;
    const int watched = ours ? fd : ::dup(fd);
    if (watched < 0) return;
    w = std::make_shared<SocketWatch>(executor, watched, !ours);
  }
  w->wanted = wanted;
  if (wanted & CURL_POLL_IN) w->was_read = true;
  arm(w, fd);
}

void Lane::forget(curl_socket_t fd) {
  const auto it = sockets.find(fd);
  if (it == sockets.end()) return;
  it->second->drop();
  sockets.erase(it);
  // The last kept connection can close after the last fetch has ended.
  if (when_idle && multi != nullptr && Idle()) when_idle();
}

int Lane::onSocket(CURL*, curl_socket_t fd, int what, void* userp, void*) {
  auto* self = static_cast<Lane*>(userp);
  if (what != CURL_POLL_REMOVE) {
    self->watch(fd, what);
    return 0;
  }
  // A connection of ours that goes back to the pool keeps its watch, with
  // nothing wanted, until libcurl closes it: its next fetch needs no new
  // registration with the reactor (nor the removal of the old one).
  const auto it = self->sockets.find(fd);
  if (it != self->sockets.end() && self->opened.count(fd) != 0 && it->second->was_read) {
    it->second->wanted = 0;
    return 0;
  }
  // A socket whose connect never ended cannot go to the pool: it is being
  // closed, and libcurl closes a connect it gives up (a fetch cancelled or
  // timed out, an address that failed) without our close callback. A watch
  // kept would stay on a closed descriptor and keep the lane busy forever.
  self->forget(fd);
  self->opened.erase(fd);
  self->connecting.erase(fd);
  return 0;
}

// libcurl's one timeout, which each call replaces. Setting the timer costs a
// system call whenever it becomes the reactor's earliest, and libcurl moves
// it with every fetch (to the connect limit, 30 s ahead, and back): so a
// timeout of 0 is a post, and a later one than the timer already waits for
// is only noted; the timer, when it fires, waits on for the rest.
int Lane::onTimer(CURLM*, long timeout_ms, void* userp) {
  auto* self = static_cast<Lane*>(userp);
  if (timeout_ms < 0) {
    self->timer_due.reset();
    return 0;
  }
  if (timeout_ms == 0) {
    self->timer_due.reset();
    asio::post(self->executor, [lane = self->weak_from_this()] {
      if (const auto open = lane.lock()) open->act(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
  }
  const Clock::time_point due = Clock::now() + std::chrono::milliseconds(timeout_ms);
  self->timer_due = due;
  if (!self->timer_armed || self->timer.expiry() > due) self->armTimer(due);
  return 0;
}

void Lane::armTimer(Clock::time_point at) {
  timer_armed = true;
  timer.expires_at(at);
  timer.async_wait([this](const boost::system::error_code& ec) {
    if (ec) return;  // replaced by a sooner one
    timer_armed = false;
    if (!timer_due) return;
    if (*timer_due > Clock::now()) {
      armTimer(*timer_due);
      return;
    }
    timer_due.reset();
    act(CURL_SOCKET_TIMEOUT, 0);
  });
}

curl_socket_t Lane::onOpenSocket(void* clientp, curlsocktype, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(clientp);
  auto* self = static_cast<Lane*>(t->lane);
  const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd < 0) return CURL_SOCKET_BAD;
  self->opened.insert(fd);
  if (t->https && !t->tcp_connected) {
    self->connecting[fd] = t;
    t->hop_sockets.push_back(fd);
  }
  // libcurl closed the resolver's socket that had this number without
  // telling us and may still count on its watch: carry it over.
  const auto it = self->sockets.find(fd);
  if (it != self->sockets.end()) {
    const int wanted = it->second->wanted;
    self->forget(fd);
    self->watch(fd, wanted);
  }
  return fd;
}

int Lane::onCloseSocket(void* clientp, curl_socket_t fd) {
  auto* self = static_cast<Lane*>(clientp);
  self->forget(fd);
  self->opened.erase(fd);
  self->connecting.erase(fd);
  return ::close(fd);
}

// Content-Length = 1*DIGIT, possibly repeated as a list or on several lines
// (RFC 9112 section 6.3); every value must be the same.
void Lane::noteContentLength(Transfer& t, std::string_view values) {
  for (;;) {
    const std::size_t comma = values.find(',');
    const std::string_view value = trimmed(values.substr(0, comma));
    if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos) {
      t.framing_error = "malformed HTTP reply: invalid Content-Length";
      return;
    }
    const std::string_view number = withoutLeadingZeros(value);
    if (t.content_length.empty()) {
      t.content_length = std::string(number);
    } else if (t.content_length != number) {
      t.framing_error = "malformed HTTP reply: conflicting Content-Length values";
      return;
    }
    if (comma == std::string_view::npos) return;
    values.remove_prefix(comma + 1);
  }
}

size_t Lane::onHeader(char* data, size_t size, size_t count, void* userp) {
  Transfer& t = *static_cast<Transfer*>(userp);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  if (line.substr(0, 5) == "HTTP/") {  // a new reply begins
    t.in_headers = true;
    t.has_location = false;
    t.content_length.clear();
    t.has_transfer_encoding = false;
    t.content_encoded = false;
    return length;
  }
  if (!t.in_headers) return length;  // trailers
  if (line == "\r\n" || line == "\n") {
    t.in_headers = false;
    long code = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200) return length;  // an interim reply; the final one follows
    // RFC 9112 section 6.3: without Transfer-Encoding, a bad or conflicting
    // Content-Length leaves the body's end unknown, which nothing mends.
    if (!t.framing_error.empty() && !t.has_transfer_encoding) {
      t.stopped = true;
      return 0;
    }
    if (isRedirect(code) && t.has_location) {
      t.body_mode = BodyMode::kRedirect;
      return length;
    }
    curl_off_t content_length = -1;
    curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &content_length);
    if (code == 200) {
      t.body_mode = BodyMode::kKeep;
      if (content_length > 0 && !t.content_encoded)
        t.body.reserve(
            withGrowthRoom(static_cast<std::size_t>(std::min(content_length, kMaxReserve))));
      return length;
    }
    // Any other reply counts only by its status: its body stays unread.
    t.body_mode = BodyMode::kUnread;
    if (code == 204 || code == 304 || content_length == 0) return length;
    t.stopped = true;
    return 0;
  }
  if (StartsWithIgnoreCase(line, "location:") && !trimmed(line.substr(9)).empty())
    t.has_location = true;
  if (StartsWithIgnoreCase(line, "transfer-encoding:")) t.has_transfer_encoding = true;
  if (StartsWithIgnoreCase(line, "content-encoding:")) t.content_encoded = true;
  if (StartsWithIgnoreCase(line, "content-length:") && t.framing_error.empty())
    noteContentLength(t, trimmed(line.substr(15)));
  return length;
}

void Lane::appendBody(Transfer& t, const char* data, std::size_t length) {
  static_cast<Lane*>(t.lane)->turn_bytes += length;
  // Into the body while it has room or is still small; then into blocks.
  if (t.body_blocks.empty() &&
      (t.body.size() + length <= t.body.capacity() || t.body.size() + length <= kSmallBody)) {
    t.body.append(data, length);
    return;
  }
  while (length > 0) {
    if (t.body_blocks.empty() || t.body_blocks.back().size() == kBodyBlock) {
      t.body_blocks.emplace_back().reserve(kBodyBlock);
    }
    std::string& block = t.body_blocks.back();
    const std::size_t n = std::min(length, kBodyBlock - block.size());
    block.append(data, n);
    data += n;
    length -= n;
  }
}

std::string Lane::takeBody(Transfer& t) {
  if (t.body_blocks.empty()) return std::move(t.body);
  std::size_t total = t.body.size();
  for (const std::string& block : t.body_blocks) total += block.size();
  // Pages of the joined body are touched only as it is filled, and each
  // block goes back as it is copied: the peak is the body and one block.
  std::string body;
  body.reserve(withGrowthRoom(total));
  // (Swapped with an empty string: assigning one would keep the storage.)
  body.append(t.body);
  std::string().swap(t.body);
  for (std::string& block : t.body_blocks) {
    body.append(block);
    std::string().swap(block);
  }
  t.body_blocks = std::vector<std::string>();
  return body;
}

size_t Lane::onWrite(char* data, size_t size, size_t count, void* userp) {
  Transfer& t = *static_cast<Transfer*>(userp);
  const std::size_t length = size * count;
  switch (t.body_mode) {
    case BodyMode::kKeep:
      appendBody(t, data, length);
      return length;
    case BodyMode::kRedirect:
      t.drained += length;
      if (t.drained <= kRedirectDrain) return length;
      t.stopped = true;
      return 0;
    case BodyMode::kUndecided:
    case BodyMode::kUnread:
      return length;
  }
  return length;
}

class LoopLanes;

// The loops that hold lanes of one client, so that the client can have
// them closed when it goes.
struct LaneRegistry {
  std::mutex lock;
  std::unordered_set<LoopLanes*> loops;
};

// The lanes of an event loop that runs its fetches itself (RunFetchesOnLoop),
// one per client that fetched there. A service of the loop: the lanes go
// with it, closed when it shuts down.
class LoopLanes : public asio::execution_context::service {
 public:
  using key_type = LoopLanes;
  static inline asio::execution_context::id id;

  // Made only by RunFetchesOnLoop, so `owner` is an io_context; elsewhere
  // it is only looked up, after has_service.
  explicit LoopLanes(asio::execution_context& owner)
      : service(owner), executor_(static_cast<asio::io_context&>(owner).get_executor()) {}

  // The lane of the client that `registry` belongs to, made on first use.
  // On the loop's thread.
  Lane& For(const std::shared_ptr<LaneRegistry>& registry,
            const std::shared_ptr<const ClientConfig>& config) {
    const auto it = lanes_.find(registry.get());
    if (it != lanes_.end()) return *it->second.lane;
    {
      std::lock_guard lock(registry->lock);
      registry->loops.insert(this);
    }
    auto lane = std::make_shared<Lane>(asio::any_io_executor(executor_), config);
    // A lane left with no fetch and no connection goes, and with it the
    // descriptors of its multi handle; the next fetch makes a new one.
    lane->when_idle = [this, key = registry.get()] {
      asio::post(executor_, [this, key] {
        const auto found = lanes_.find(key);
        if (found != lanes_.end() && found->second.lane->Idle()) Drop(key);
      });
    };
    Lane& made = *lane;
    lanes_.emplace(registry.get(), Entry{registry, std::move(lane)});
    return made;
  }

  // Closes the lane of `registry`'s client here, which has gone (it posts
  // this) or whose lane has turned idle. On the loop's thread.
  void Drop(LaneRegistry* registry) {
    const auto it = lanes_.find(registry);
    if (it == lanes_.end()) return;
    {
      // The client no longer needs to tell this loop when it goes.
      std::lock_guard lock(registry->lock);
      registry->loops.erase(this);
    }
    const std::shared_ptr<Lane> lane = std::move(it->second.lane);
    const std::shared_ptr<LaneRegistry> keep = std::move(it->second.registry);
    lanes_.erase(it);
    lane->Close();
  }

  asio::io_context::executor_type executor() const { return executor_; }

 private:
  struct Entry {
    std::shared_ptr<LaneRegistry> registry;
    std::shared_ptr<Lane> lane;
  };

  void shutdown() override {
    for (auto& entry : lanes_) {
      {
        std::lock_guard lock(entry.second.registry->lock);
        entry.second.registry->loops.erase(this);
      }
      entry.second.lane->Close();
    }
    lanes_.clear();
  }

  asio::io_context::executor_type executor_;
  std::unordered_map<LaneRegistry*, Entry> lanes_;
};

}  // namespace

// The client: its settings, the lane on its own thread for callers
// elsewhere, and where its lanes on event loops are.
struct HttpClient::Impl {
  explicit Impl(HttpClientOptions o)
      : config(std::make_shared<const ClientConfig>(std::move(o))),
        registry(std::make_shared<LaneRegistry>()),
        work(asio::make_work_guard(ioc)) {
    InitHttpClient();
    own = std::make_shared<Lane>(ioc.get_executor(), config);
    thread = std::thread([this] { ioc.run(); });
  }

  ~Impl() {
    {
      std::lock_guard lock(registry->lock);
      for (LoopLanes* loop : registry->loops) {
        asio::post(loop->executor(), [loop, key = registry.get()] { loop->Drop(key); });
      }
      registry->loops.clear();
    }
    asio::post(ioc, [this] {
      own->Close();
      work.reset();
    });
    thread.join();
    own.reset();  // while its loop still exists
  }

  std::shared_ptr<const ClientConfig> config;
  std::shared_ptr<LaneRegistry> registry;
  asio::io_context ioc{1};
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::shared_ptr<Lane> own;
  std::thread thread;
};

HttpClient::HttpClient(HttpClientOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

HttpClient::~HttpClient() = default;

asio::awaitable<Result<HttpReply>> HttpClient::Get(std::string url,
                                                   std::shared_ptr<CancelSignal> cancel) {
  auto t = std::make_shared<Transfer>();
  t->url = EncodeUrlForRequest(url);
  // A coroutine on a loop that runs its fetches itself fetches right here;
  // any other through the client's own thread.
  const asio::any_io_executor caller = co_await asio::this_coro::executor;
  asio::execution_context& context = asio::query(caller, asio::execution::context);
  Lane* lane = impl_->own.get();
  const bool here = asio::has_service<LoopLanes>(context);
  if (here) lane = &asio::use_service<LoopLanes>(context).For(impl_->registry, impl_->config);
  // The initiation captures only plain pointers: GCC 12 can destroy the
  // temporaries of a co_await expression twice.
  Transfer* raw = t.get();
  // The callback holds the transfer, so a late signal finds it still there;
  // it reaches the lane on the lane's thread, if the lane is still there.
  if (cancel) {
    cancel->OnFire([weak = lane->weak_from_this(), executor = lane->executor, t] {
      asio::post(executor, [weak, t] {
        if (const auto open = weak.lock()) open->cancel(*t);
      });
    });
  }
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [lane, raw, here](auto handler) {
        // Tracked work keeps the caller's event loop alive while it waits.
        auto executor = asio::prefer(asio::get_associated_executor(handler),
                                     asio::execution::outstanding_work.tracked);
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        raw->complete = [executor, shared] {
          asio::post(executor, [shared] { std::move (*shared)(); });
        };
        if (here) {
          lane->start(raw);
        } else {
          asio::post(lane->executor, [lane, raw] { lane->start(raw); });
        }
      },
      asio::use_awaitable);
  if (cancel) cancel->Clear();
  Result<HttpReply> result = std::move(*t->result);
  co_return result;
}

void RunFetchesOnLoop(asio::io_context& loop) {
  asio::use_service<LoopLanes>(static_cast<asio::execution_context&>(loop));
}

void InitHttpClient() {
  static const bool done = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)done;
}

HttpClient& SharedHttpClient() {
  static HttpClient* const client = [] {
    InitHttpClient();
    HttpClientOptions options;
    options.proxies = ProxyRules::FromEnvironment();
    return new HttpClient(std::move(options));
  }();
  return *client;
}

}  // namespace inkfold::net
