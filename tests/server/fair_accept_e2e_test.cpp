// End-to-end: a server busy with slow conversions still accepts and
// answers a newcomer at once.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/one_cpu.h"
#include "support/raw_client.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

namespace inkfold::testing {
namespace {

// A document whose conversion takes tens of milliseconds.
std::string slowDocument() {
  std::string text;
  for (int i = 0; text.size() < 512 * 1024; ++i) {
    text += "## Part " + std::to_string(i) + "\n\nSome *emphasis*, `code` and a [link](/x" +
            std::to_string(i) +
            ") in a paragraph.\n\n- one\n- two\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n";
  }
  return text;
}

// Starts the server with one usable CPU: one event-loop thread and one
// worker, so every conversion waits for the one before it.
std::unique_ptr<ServerProcess> startOnOneCpu(const std::string& root) {
  testing::OneCpu one;  // the child inherits the mask
  if (!one.ok()) return nullptr;
  return ServerProcess::Start({"-root", root});
}

TEST(FairAccept, NewcomerIsAnsweredBeforeSlowPagesQueuedAheadOfIt) {
  TempDir root;
  root.Write("slow.md", slowDocument());
  auto server = startOnOneCpu(root.path());
  ASSERT_TRUE(server) << StartFailure();

  // Many connections, each asking for the slow page.
  constexpr int kSlow = 8;
  std::vector<RawConnection> slow;
  for (int i = 0; i < kSlow; ++i) {
    slow.emplace_back(server->port());
    ASSERT_TRUE(slow.back().connected());
    ASSERT_TRUE(slow.back().Send("GET /slow.md HTTP/1.1\r\nHost: h\r\n\r\n"));
  }

  // A newcomer after them gets the stylesheet while pages are still due.
  RawConnection newcomer(server->port());
  ASSERT_TRUE(newcomer.connected());
  ASSERT_TRUE(newcomer.Send("GET /assets/gfm.css HTTP/1.1\r\nHost: h\r\n\r\n"));
  auto css = newcomer.ReadReply();
  ASSERT_TRUE(css);
  EXPECT_EQ(css->status(), 200);
  int pending = 0;
  for (const RawConnection& c : slow) pending += c.HasInput() ? 0 : 1;
  EXPECT_GT(pending, 0) << "the stylesheet came after every slow page";

  // And every slow connection is accepted and answered in the end.
  for (RawConnection& c : slow) {
    auto page = c.ReadReply(false, 120s);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status(), 200);
    EXPECT_NE(page->body.find("<h2"), std::string::npos);
  }
}

}  // namespace
}  // namespace inkfold::testing
