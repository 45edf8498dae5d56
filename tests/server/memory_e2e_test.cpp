// End-to-end: what the server holds between requests for large documents.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/raw_client.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

namespace inkfold::testing {
namespace {

// Resident size of process `pid` in bytes, from /proc.
std::size_t residentBytes(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6)) * 1024;
  }
  return 0;
}

// Each large page is converted on whichever worker is free; what one
// conversion used must be given back, not kept per worker thread.
TEST(ServerMemory, LargePagesLeaveNothingBehind) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's allocator holds freed memory on purpose";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "AddressSanitizer's allocator holds freed memory on purpose";
#endif
#endif
  TempDir root;
  std::string doc;
  while (doc.size() < (8u << 20)) {
    doc += "## Heading with `code`\n\nA paragraph with *emphasis*, a [link](http://example.com/) ";
    doc += "and <b>some</b> &amp; text.\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n";
  }
  root.Write("big.md", doc);
  auto server = ServerProcess::Start({"-root", root.path()});
  ASSERT_TRUE(server) << StartFailure();

  ASSERT_TRUE(Get(server->port(), "/big.md"));
  const std::size_t after_first = residentBytes(server->pid());
  for (int i = 0; i < 11; ++i) {
    const auto reply = Get(server->port(), "/big.md");
    ASSERT_TRUE(reply);
    ASSERT_GT(reply->body.size(), doc.size());
  }
  const std::size_t after_all = residentBytes(server->pid());
  // One conversion of this document peaks at several times its size; kept
  // per worker, twelve of them would hold many times its size.
  EXPECT_LT(after_all, after_first + 2 * doc.size()) << after_first << " then " << after_all;
}

}  // namespace
}  // namespace inkfold::testing
