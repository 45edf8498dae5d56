/*
 * Spawns the server binary and watches it from outside. Child owns the process and a reader thread
 * that drains both output pipes into strings under a lock; ServerProcess wraps a Child and adds
 * the port and address. Start picks a free port, spawns, then alternates between checking for an
 * early exit and trying to connect. To get complete output, the process must have ended first and
 * FinishReading must be called before Out or Err is read.
 */
#include "support/server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

extern char** environ;

namespace inkfold::testing {
namespace {

// Written only when Start fails and not cleared by a later success, so it means something only
// right after a null result.
thread_local std::string last_failure;

std::vector<std::string> mergedEnvironment(const std::vector<std::string>& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  for (const std::string& entry : overrides) {
    // The name keeps its '=', so "PATH=/x" is compared as "PATH=" and doesn't match an entry such
    // as "PATH_INFO=...".
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (std::string& existing : env) {
      if (existing.compare(0, name.size(), name) == 0) {
        existing = entry;
        replaced = true;
      }
    }
    if (!replaced) env.push_back(entry);
  }
  return env;
}

// A child process with its standard output and error captured by a thread.
class Child {
 public:
  bool Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env_overrides,
             const std::vector<std::string>& launcher = {}) {
    int out[2], err[2];
    // Close-on-exec keeps the pipe ends out of other processes. The copies that dup2 makes as
    // descriptors 1 and 2 don't carry the flag, so the child keeps just those.
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    if (pipe2(err, O_CLOEXEC) != 0) {
      close(out[0]);
      close(out[1]);
      return false;
    }
    std::vector<std::string> argv_text = launcher;
    argv_text.push_back(INKFOLD_SERVER_BINARY);
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv and envp point into the strings of argv_text and env_text, so neither vector may change
    // or go away before the spawn call.
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = mergedEnvironment(env_overrides);
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    const int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write ends: while one is open, the reader never sees end of stream
    // and joining it would hang.
    close(out[1]);
    close(err[1]);
    if (rc != 0) {
      close(out[0]);
      close(err[0]);
      pid_ = -1;
      return false;
    }
    reader_ = std::thread([this, o = out[0], e = err[0]] { readAll(o, e); });
    return true;
  }

  // Killing comes before joining, since the reader finishes only when the write ends of the pipes
  // are closed. The join must happen before the members go, because the thread uses them and
  // destroying a joinable std::thread terminates the program.
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      Wait();
    }
    if (reader_.joinable()) reader_.join();
  }

  int pid() const { return pid_; }

  // The exit status once the process has ended, or -1 while it runs.
  int Poll() {
    // Once reaped, the pid may belong to another process, so the stored status answers and waitpid
    // isn't called again.
    if (reaped_) return status_;
    int raw = 0;
    if (waitpid(pid_, &raw, WNOHANG) != pid_) return -1;
    record(raw);
    return status_;
  }

  int Wait() {
    if (reaped_) return status_;
    int raw = 0;
    while (waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
    record(raw);
    return status_;
  }

  void Kill() {
    // An unreaped pid can't be reused, so the signal can't reach a stranger.
    if (!reaped_) kill(pid_, SIGKILL);
  }

  // Waits for the capture thread to see the end of both streams.
  void FinishReading() {
    if (reader_.joinable()) reader_.join();
  }

  std::string Out() const {
    std::lock_guard lock(lock_);
    return out_;
  }
  std::string Err() const {
    std::lock_guard lock(lock_);
    return err_;
  }

  // The whole of out_ is searched on each wake-up, so text split over two reads is found. The end
  // of the streams also ends the wait, as nothing more can come; the second search, still under
  // the lock, then decides the result.
  bool WaitFor(std::string_view text, std::chrono::milliseconds limit) const {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, limit, [&] {
      return out_.find(text) != std::string::npos || streams_done_;
    }) && out_.find(text) != std::string::npos;
  }

 private:
  void record(int raw) {
    reaped_ = true;
    // Exit code 3 gives 3 and SIGKILL (9) gives 137. The value is never negative, which leaves -1
    // free to mean "still running" in Poll.
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  }

  void readAll(int out_fd, int err_fd) {
    // Both pipes are served by one loop so that the child can't block on a full pipe while the
    // other is being read.
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    int open_count = 2;
    char buffer[8192];
    while (open_count > 0) {
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n <= 0) {
          close(fds[i].fd);
          // poll ignores entries with a negative descriptor, so a finished stream drops out while
          // the other goes on.
          fds[i].fd = -1;
          --open_count;
          continue;
        }
        std::lock_guard lock(lock_);
        (i == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(n));
        changed_.notify_all();
      }
    }
    std::lock_guard lock(lock_);
    streams_done_ = true;
    changed_.notify_all();
  }

  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = -1;
  std::thread reader_;
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::string out_, err_;
  bool streams_done_ = false;
};

// The first child of `pid`, or -1.
int firstChild(int pid) {
  // Linux lists the children's pids here, separated by spaces. A missing file or an empty list
  // fails the read and gives -1.
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  int child = -1;
  return in >> child ? child : -1;
}

// Connects and closes at once, so the server sees a connection without a request from the
// successful probe.
bool acceptsConnections(const std::string& host, std::uint16_t port) {
  const bool v6 = host.find(':') != std::string::npos;
  const int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int rc;
  if (v6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    inet_pton(AF_INET6, host.c_str(), &a.sin6_addr);
    rc = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    rc = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  close(fd);
  return rc == 0;
}

}  // namespace

// Defined here so that Child, with its thread and lock, stays out of the header.
struct ServerProcess::Impl {
  Child child;
};

ServerProcess::ServerProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// This body runs before impl_ is destroyed, and Child's destructor then kills the launcher and
// joins the reader. A surviving server would hold the pipes open and block that join. The pid_ > 0
// test matters because kill takes -1 to mean every process it may signal.
ServerProcess::~ServerProcess() {
  // A launcher's child is killed first: killing the launcher may leave it.
  if (pid_ > 0 && pid_ != impl_->child.pid() && impl_->child.Poll() < 0) kill(pid_, SIGKILL);
}

std::string ServerProcess::Output() const { return impl_->child.Out(); }
std::string ServerProcess::ErrorOutput() const { return impl_->child.Err(); }
bool ServerProcess::WaitForOutput(std::string_view text, std::chrono::milliseconds limit) const {
  return impl_->child.WaitFor(text, limit);
}

void ServerProcess::Signal(int signal) const { kill(pid_, signal); }

int ServerProcess::WaitForExit(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const int status = impl_->child.Poll();
    if (status >= 0) {
      // Joining the reader first means Output and ErrorOutput are complete once a status is
      // returned.
      impl_->child.FinishReading();
      return status;
    }
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(5ms);
  }
}

std::unique_ptr<ServerProcess> ServerProcess::Start(const std::vector<std::string>& extra_args,
                                                    const std::vector<std::string>& env,
                                                    const std::string& listen_host,
                                                    const std::vector<std::string>& launcher) {
  std::string host = listen_host;
  // "[::1]" becomes "::1" for connecting; the -addr option keeps the brackets.
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::uint16_t port = FreePort();
    const std::string address = listen_host + ":" + std::to_string(port);
    std::vector<std::string> args = {"-addr", address};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    auto impl = std::make_unique<Impl>();
    if (!impl->child.Spawn(args, env, launcher)) {
      last_failure = "could not start " INKFOLD_SERVER_BINARY;
      return nullptr;
    }
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    bool ready = false, exited = false;
    while (std::chrono::steady_clock::now() < deadline) {
      // The exit check comes before the probe: if the server has already lost the port to another
      // process, a connection would reach that one and look like success.
      if (impl->child.Poll() >= 0) {
        exited = true;
        break;
      }
      if (acceptsConnections(host, port)) {
        ready = true;
        break;
      }
      std::this_thread::sleep_for(5ms);
    }
    if (ready) {
      // The constructor is private, so make_unique can't call it.
      std::unique_ptr<ServerProcess> server(new ServerProcess(std::move(impl)));
      server->port_ = port;
      server->address_ = address;
      server->pid_ = server->impl_->child.pid();
      // With a launcher, Child holds the launcher's pid, while signals should go to the process
      // below it.
      if (!launcher.empty()) server->pid_ = firstChild(server->pid_);
      return server;
    }
    if (!exited) impl->child.Kill();
    const int status = impl->child.Wait();
    impl->child.FinishReading();
    const std::string out = impl->child.Out();
    // Another test took the port between FreePort and the bind: try again.
    if (exited && out.find("address already in use") != std::string::npos) continue;
    last_failure = "server " + std::string(exited ? "exited" : "did not listen") + " (status " +
                   std::to_string(status) + ")\nstdout:\n" + out + "stderr:\n" + impl->child.Err();
    return nullptr;
  }
  last_failure = "no free port found";
  return nullptr;
}

std::string StartFailure() { return last_failure; }

ExitResult RunServerToExit(const std::vector<std::string>& args,
                           const std::vector<std::string>& env, std::chrono::milliseconds limit) {
  Child child;
  ExitResult result;
  if (!child.Spawn(args, env)) return result;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (child.Poll() < 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  // Does nothing if Poll has already reaped the child. After a time-out it lets Wait return, with
  // status 137.
  child.Kill();
  result.status = child.Wait();
  child.FinishReading();
  result.out = child.Out();
  result.err = child.Err();
  return result;
}

// Binding to port 0 makes the kernel choose a free one, which getsockname reads back. The port is
// released before returning, so another process can take it; Start retries for that case.
std::uint16_t FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  std::uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0) {
    port = ntohs(a.sin_port);
  }
  close(fd);
  return port;
}

}  // namespace inkfold::testing
