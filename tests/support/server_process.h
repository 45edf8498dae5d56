#pragma once
// Starts the built inkfold executable (INKFOLD_SERVER_BINARY) for end-to-end
// tests: on a free loopback port, with given options and environment,
// waits until it accepts connections, captures its standard output and
// standard error, and kills it when the object goes away.
//
//   auto server = ServerProcess::Start({"-root", dir});
//   ASSERT_TRUE(server) << StartFailure();
//   auto reply = Get(server->port(), "/doc.md");
//   EXPECT_TRUE(server->WaitForOutput("reading file: /doc.md"));

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace inkfold::testing {

using namespace std::chrono_literals;

struct ExitResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;  // standard output
  std::string err;  // standard error
};

class ServerProcess {
 public:
  // Starts the server and waits until its port accepts connections. `args`
  // follow the program name, after "-addr <host>:<port>" (so a test's own
  // -addr wins); `env` holds "NAME=value" entries added to (or replacing in)
  // the test's environment; `host` is "127.0.0.1" or "[::1]". Null when the
  // server exits first or does not listen in time; StartFailure() then says
  // why, with its output. A `launcher` (such as {"unshare", "--pid",
  // "--fork"}) runs the server as its child: its words come first on the
  // command line, found on PATH.
  static std::unique_ptr<ServerProcess> Start(const std::vector<std::string>& args = {},
                                              const std::vector<std::string>& env = {},
                                              const std::string& host = "127.0.0.1",
                                              const std::vector<std::string>& launcher = {});

  ~ServerProcess();  // SIGKILL, then reaps the process

  std::uint16_t port() const { return port_; }
  // The listening address as given to -addr, e.g. "127.0.0.1:40123".
  const std::string& address() const { return address_; }
  // The server process (with a launcher, the launcher's child).
  int pid() const { return pid_; }

  // Sends `signal` to the server process.
  void Signal(int signal) const;
  // Waits until the process started (the launcher, if any) ends; its exit
  // status (128 + signal number when killed), or -1 when `limit` passes.
  int WaitForExit(std::chrono::milliseconds limit = 30s);

  // Standard output (or error) so far.
  std::string Output() const;
  std::string ErrorOutput() const;
  // Waits until standard output contains `text`.
  bool WaitForOutput(std::string_view text, std::chrono::milliseconds limit = 20s) const;

  struct Impl;

 private:
  explicit ServerProcess(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
  std::string address_;
  int pid_ = -1;
};

// Why the last Start() on this thread failed.
std::string StartFailure();

// Runs the server with `args` until it exits (killed after `limit`).
ExitResult RunServerToExit(const std::vector<std::string>& args,
                           const std::vector<std::string>& env = {},
                           std::chrono::milliseconds limit = 30s);

// A loopback TCP port that was free a moment ago.
std::uint16_t FreePort();

}  // namespace inkfold::testing
