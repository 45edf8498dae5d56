#include "server/startup.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "assets/asset_box.h"
#include "assets/assets_handler.h"
#include "lib/log/log.h"
#include "lib/net/http_client.h"
#include "lib/net/http_server.h"
#include "lib/net/router.h"
#include "lib/text/quote.h"
#include "lib/url/url_redact.h"
#include "markdown/markdown_internal.h"
#include "markdown/output_policy.h"
#include "page/client_address.h"
#include "page/path_pattern.h"
#include "page/render_handler.h"
#include "server/options.h"
#include "server/server_metrics.h"
#include "server/version.h"

namespace inkfold::server {

log::LoggerSettings LoggerSettingsFor(std::string_view version) {
  return log::LoggerSettings{.call_site = version == "dev"};
}

namespace {

// Builds and installs the process logger.
void initLogger() { log::InitLogger(LoggerSettingsFor(kVersion)); }

// How long requests in flight may take to finish after a stop signal.
constexpr auto kDrainLimit = std::chrono::seconds(10);

// Signals that stop the server cleanly, and those that are only noted: an
// operator's habit (a log rotation's postrotate sending SIGUSR1) must not
// kill it, and it has no log file to reopen.
constexpr std::array kStopSignals = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
constexpr std::array kIgnoredSignals = {SIGUSR1, SIGUSR2};

std::string signalName(int signal) {
  switch (signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    case SIGQUIT:
      return "SIGQUIT";
    case SIGUSR1:
      return "SIGUSR1";
    case SIGUSR2:
      return "SIGUSR2";
  }
  return "signal " + std::to_string(signal);
}

bool isStopSignal(int signal) {
  return std::find(kStopSignals.begin(), kStopSignals.end(), signal) != kStopSignals.end();
}

sigset_t watchedSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kStopSignals) sigaddset(&set, signal);
  for (int signal : kIgnoredSignals) sigaddset(&set, signal);
  return set;
}

void ignoreSignal(int) {}

// The watched signals are taken by one thread with sigwait, so every other
// thread must block them; called before any thread starts. A handler is
// installed as well: as process 1 of a PID namespace, signals left at their
// default action are dropped before they could be waited for.
void takeSignals() {
  struct sigaction action {};
  action.sa_handler = ignoreSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : kStopSignals) sigaction(signal, &action, nullptr);
  for (int signal : kIgnoredSignals) sigaction(signal, &action, nullptr);
  const sigset_t set = watchedSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// The stop signal that began a clean stop, and when it began.
struct StopRecord {
  int signal = 0;
  std::chrono::steady_clock::time_point began;
};

// The first stop signal starts a clean stop of `server` (counted in
// `metrics`, if kept); a second one ends the process at once. SIGUSR1 and
// SIGUSR2 are logged and change nothing. Once `done` is set, any signal
// only ends the thread. `stop` is written before the stop begins and may be
// read once the thread has been joined.
std::thread watchSignals(net::HttpServer& server, ServerMetrics* metrics, StopRecord& stop,
                         std::atomic<bool>& done) {
  return std::thread([&server, metrics, &stop, &done] {
    const sigset_t set = watchedSignals();
    bool stopping = false;
    for (;;) {
      int signal = 0;
      if (sigwait(&set, &signal) != 0) continue;
      if (done) return;
      if (!isStopSignal(signal)) {
        log::Info("[inkfold] " + signalName(signal) + " received and ignored");
        continue;
      }
      if (stopping) std::_Exit(128 + signal);
      stopping = true;
      stop = {signal, std::chrono::steady_clock::now()};
      if (metrics != nullptr) metrics->CountDrain();
      server.Shutdown(kDrainLimit);
    }
  });
}

// The system's text for `error`, lower-cased at the start like the read
// errors of the pages ("no such file or directory").
std::string systemText(int error) {
  std::string text = std::strerror(error);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

// Why documents cannot be read under `root`, which the local source uses
// as a directory; nothing when it is a directory this process may search.
std::optional<std::string> rootProblem(const std::string& root) {
  struct stat info {};
  if (::stat(root.c_str(), &info) != 0) return "stat " + root + ": " + systemText(errno);
  if (!S_ISDIR(info.st_mode)) return root + ": " + systemText(ENOTDIR);
  if (::access(root.c_str(), X_OK) != 0) return root + ": " + systemText(errno);
  return std::nullopt;
}

// The blocks of a large document's conversion are mapped for that request
// and given back when it ends. Left to itself, the allocator raises its
// mapping threshold after the first large block is freed and from then on
// keeps such blocks in the pool of whichever thread converted: with a pool
// per worker, the memory held between requests grew to about the number of
// cores times the largest conversion. Smaller blocks come from the pools,
// which keep 4 MiB above what they hold when they shrink: a burst of
// replies holds a few megabytes of pages on one thread for a moment, and
// giving that back after each burst only to fault it in again at the next
// cost more than a tenth of a request's time. An operator's own MALLOC_*
// settings win.
void giveBackLargeBlocks() {
  if (std::getenv("MALLOC_MMAP_THRESHOLD_") == nullptr) mallopt(M_MMAP_THRESHOLD, 4 << 20);
  if (std::getenv("MALLOC_TRIM_THRESHOLD_") == nullptr) mallopt(M_TRIM_THRESHOLD, 1 << 20);
  if (std::getenv("MALLOC_TOP_PAD_") == nullptr) mallopt(M_TOP_PAD, 4 << 20);
}

// Where the metrics are shown, from the environment (the command line and
// its usage text stay as they are); empty when they are not kept.
std::string metricsAddress() {
  const char* address = std::getenv("INKFOLD_METRICS_ADDR");
  return address != nullptr ? address : "";
}

// Starts the metrics listener on `address`. A listener that cannot start
// leaves the pages served: one Error line says why.
std::unique_ptr<MetricsListener> startMetrics(const std::string& address,
                                              const ServerMetrics& metrics) {
  auto listener = MetricsListener::Start(address, metrics);
  if (!listener.ok()) {
    log::Error("[inkfold] metrics listener not started: " +
               log::Escaped(listener.error().message()));
    return nullptr;
  }
  // The port bound, for an address that asked for any (port 0).
  const std::string host = address.substr(0, address.rfind(':'));
  log::Info("[inkfold] metrics listen addr: " + log::Escaped(host) + ":" +
            std::to_string(listener.value()->port()));
  return std::move(listener.value());
}

}  // namespace

int Run(int argc, char** argv) {
  takeSignals();
  giveBackLargeBlocks();
  // A reader that goes away must not stop the server: writes to a closed
  // pipe fail instead of raising SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);

  // Tables built once, then only read: the asset box, the output policy,
  // conversion tables, private address ranges, the options' defaults and the
  // path pattern; the shared HTTP client starts while one thread runs.
  assets::Boxes();
  markdown::OutputPolicy().CompilePatterns();
  markdown::PrepareTables();
  net::InitHttpClient();
  page::InitPrivateRanges();
  const Options defaults = DefaultOptions();
  page::PathPattern();

  initLogger();
  // The plain logger writes to standard output from the start.

  const std::string_view program = argc > 0 ? argv[0] : "inkfold";
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  Result<Options> parsed = ParseCommandLine(program, args, defaults);
  if (!parsed.ok()) {
    const std::string& text = parsed.error().message();
    std::fwrite(text.data(), 1, text.size(), stderr);
    return 2;
  }
  // Kept for the life of the process; handlers refer to them. Metrics are
  // kept only when there is a listener to show them.
  static const Options* options = new Options(std::move(parsed.value()));
  const std::string metrics_address = metricsAddress();
  static ServerMetrics* metrics = metrics_address.empty() ? nullptr : new ServerMetrics;
  static const page::PageOptions* page_options =
      new page::PageOptions{options->mode, options->root, options->dataserver,
                            metrics != nullptr ? &metrics->pages() : nullptr};

  // The data-server client reads its proxies once, before serving.
  if (options->mode == "http") net::SharedHttpClient();

  net::Router& router = net::DefaultRouter();
  router.Handle("/", page::RenderMarkdownHandler(*page_options));
  router.Handle("/assets/", net::StripPrefix("/assets", assets::AssetsHandler()));

  // A password in the data server's URL never reaches the log.
  const std::string source =
      options->mode == "http" ? url::RedactPassword(options->dataserver) : options->root;
  log::Info("[inkfold] server " + std::string(kVersion) + " started. listen addr: " +
            options->addr + ", work mode: " + options->mode + ", data source: " + source + "\n");
  // What the command line ignores stays ignored, but not unsaid.
  if (!options->ignored.empty()) {
    std::string line = "[inkfold] ignored arguments:";
    for (const std::string& arg : options->ignored) line += " " + text::Quoted(arg);
    log::Warn(line);
  }

  net::RaiseOpenFileLimit();
  net::Handler handler = router.AsHandler();
  if (metrics != nullptr) handler = metrics->CountRequests(std::move(handler));
  auto server = net::HttpServer::Listen(options->addr, std::move(handler));
  if (!server.ok()) log::Fatal("[inkfold] ListenAndServe err:" + server.error().message());
  // Serving goes on without a usable root: each document then gets its
  // error page, and this says why once. Checked after listening, so that a
  // failed listen's Fatal line still follows the start line directly.
  if (options->mode != "http") {
    if (auto problem = rootProblem(options->root)) {
      log::Warn("[inkfold] data root dir cannot be read: " + *problem);
    }
  }
  std::unique_ptr<MetricsListener> metrics_listener;
  if (metrics != nullptr) metrics_listener = startMetrics(metrics_address, *metrics);
  StopRecord stop;
  std::atomic<bool> done = false;
  std::thread watcher = watchSignals(*server.value(), metrics, stop, done);
  if (auto failure = server.value()->Serve()) {
    log::Fatal("[inkfold] ListenAndServe err:" + failure->message());
  }
  const auto drained = std::chrono::steady_clock::now();
  // The watcher waits for a second signal: send it one to end it.
  done = true;
  pthread_kill(watcher.native_handle(), SIGTERM);
  watcher.join();

  const auto drain = server.value()->drain_report();
  if (metrics != nullptr) metrics->CountCut(drain.cut);
  metrics_listener.reset();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(drained - stop.began);
  std::string line = "[inkfold] server stopped on " + signalName(stop.signal) + ": drained in " +
                     std::to_string(took.count()) + "ms, " + std::to_string(drain.finished) +
                     " requests in flight finished";
  if (drain.cut > 0) {
    line += ", " + std::to_string(drain.cut) + " connections closed unfinished at the " +
            std::to_string(kDrainLimit.count()) + "s limit";
  }
  log::Info(line);
  return 0;
}

}  // namespace inkfold::server
