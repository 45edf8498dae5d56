// End-to-end, work mode http: page requests whose clients close while the
// fetch waits on a data server that never answers. Each abandoned fetch must
// end and give back its descriptors (the client's socket and the data
// server's); the open descriptors of the server process show it.

#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/data_server.h"
#include "support/raw_client.h"
#include "support/server_process.h"

namespace inkfold::testing {
namespace {

int openDescriptors(int pid) {
  DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (dir == nullptr) return -1;
  int n = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++n;
  }
  closedir(dir);
  return n;
}

// Waits until `pid` has `want` descriptors open, or `more` says at least
// that many; returns the last count.
int waitForDescriptors(int pid, int want, bool more) {
  int n = -1;
  for (int i = 0; i < 300; ++i) {
    n = openDescriptors(pid);
    if (more ? n >= want : n <= want) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return n;
}

// The count once it has stayed the same for a few looks in a row.
int settledDescriptors(int pid) {
  int last = openDescriptors(pid), same = 0;
  while (same < 5) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int n = openDescriptors(pid);
    same = n == last ? same + 1 : 0;
    last = n;
  }
  return last;
}

TEST(AbandonedFetch, ClientThatLeavesEndsItsFetchAndFreesItsDescriptors) {
  constexpr int kClients = 50;
  SilentServer silent;
  auto server = ServerProcess::Start(
      {"-mode", "http", "-dataserver", "http://127.0.0.1:" + std::to_string(silent.port()) + "/"});
  ASSERT_TRUE(server) << StartFailure();
  // The start-up check's connection may still be open for a moment.
  const int idle = settledDescriptors(server->pid());

  // Each waiting page request holds its client's socket and one to the data
  // server.
  std::vector<RawConnection> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back(server->port());
    ASSERT_TRUE(
        clients.back().Send("GET /doc" + std::to_string(i) + ".md HTTP/1.1\r\nHost: h\r\n\r\n"));
  }
  EXPECT_GE(waitForDescriptors(server->pid(), idle + 2 * kClients, true), idle + 2 * kClients);

  clients.clear();
  EXPECT_EQ(waitForDescriptors(server->pid(), idle, false), idle);
  EXPECT_TRUE(server->WaitForOutput("canceled: the client closed its connection"));

  // The server still serves, and a client that stays still waits.
  RawConnection stays(server->port());
  ASSERT_TRUE(stays.Send("GET /stays.md HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_GE(waitForDescriptors(server->pid(), idle + 2, true), idle + 2);
  EXPECT_FALSE(stays.ReadReply(false, std::chrono::milliseconds(300)));
}

}  // namespace
}  // namespace inkfold::testing
