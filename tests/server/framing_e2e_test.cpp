// End-to-end: how the built executable frames requests on one connection.
// Each case is raw bytes followed by a last request that asks to close; the
// replies read until the connection ends show the verdict and whether the
// connection stayed open for that last request. No request hidden in a body
// may ever be answered or read.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/raw_client.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

namespace inkfold::testing {
namespace {

constexpr std::string_view kLast = "GET /last.md HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
constexpr std::string_view kHidden = "GET /smuggled.md HTTP/1.1\r\nHost: h\r\n\r\n";

struct FramingCase {
  std::string_view why;
  std::string bytes;
  int status;   // of the reply to the case's (first) request
  bool closes;  // the connection ends after that reply
};

std::string get(std::string_view fields, std::string_view body = "",
                std::string_view version = "HTTP/1.1") {
  return "GET /a.md " + std::string(version) + "\r\n" + std::string(fields) + "\r\n" +
         std::string(body);
}

std::string withTe(std::string_view coding) {
  return get("Host: h\r\nTransfer-Encoding: " + std::string(coding) + "\r\n", kHidden);
}

std::string chunked(std::string_view chunks) {
  return get("Host: h\r\nTransfer-Encoding: chunked\r\n", chunks);
}

std::vector<FramingCase> framingCases() {
  const std::string hidden(kHidden);
  const std::string hidden_size = [&] {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%zx", hidden.size());
    return std::string(hex);
  }();
  return {
      // Transfer-Encoding (RFC 9112 section 6.1): only a list ending in
      // chunked frames a body; an unknown coding gets 501, any other list 400.
      {"unknown coding", withTe("xchunked"), 501, true},
      {"unknown coding", withTe("chunkedx"), 501, true},
      {"unknown coding", withTe("identity"), 501, true},
      {"unknown coding after chunked", withTe("chunked, identity"), 501, true},
      {"known coding after chunked", withTe("chunked, gzip"), 400, true},
      {"known coding alone", withTe("gzip"), 400, true},
      {"quoted coding", withTe("\"chunked\""), 400, true},
      {"empty value", withTe(""), 400, true},
      {"only empty elements", withTe(" , ,"), 400, true},
      {"chunked twice", withTe("chunked, chunked"), 400, true},
      {"chunked with a parameter", withTe("chunked;q=1"), 400, true},
      {"coding split over lines, chunked first",
       get("Host: h\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n", hidden), 400,
       true},
      {"coding split over lines, chunked last",
       get("Host: h\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n",
           hidden_size + "\r\n" + hidden + "\r\n0\r\n\r\n"),
       200, false},
      {"codings in any case, empty elements skipped",
       get("Host: h\r\nTransfer-Encoding: , GZip ,CHUNKED\r\n",
           hidden_size + "\r\n" + hidden + "\r\n0\r\n\r\n"),
       200, false},
      {"space before the colon", get("Host: h\r\nTransfer-Encoding : chunked\r\n", "0\r\n\r\n"),
       400, true},
      {"Transfer-Encoding beside Content-Length",
       get("Host: h\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n"), 400,
       true},
      {"Content-Length beside Transfer-Encoding",
       get("Host: h\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n", "0\r\n\r\n"), 400,
       true},
      // HTTP/1.0 with Transfer-Encoding: answered, then closed (RFC 9112
      // section 6.1), even when asked to keep alive.
      {"HTTP/1.0 with chunked",
       get("Connection: keep-alive\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n", "HTTP/1.0"),
       200, true},
      {"HTTP/1.0 kept alive", get("Connection: keep-alive\r\n", "", "HTTP/1.0"), 200, false},
      // Content-Length (RFC 9112 section 6.3): the body is exactly that long.
      {"request in a counted body",
       get("Host: h\r\nContent-Length: " + std::to_string(hidden.size()) + "\r\n", hidden), 200,
       false},
      {"same length twice", get("Host: h\r\nContent-Length: 5\r\nContent-Length: 5\r\n", "hello"),
       200, false},
      {"same length in a list", get("Host: h\r\nContent-Length: 5, 5\r\n", "hello"), 200, false},
      {"conflicting lengths", get("Host: h\r\nContent-Length: 5\r\nContent-Length: 6\r\n", hidden),
       400, true},
      {"signed length", get("Host: h\r\nContent-Length: +5\r\n", "hello"), 400, true},
      {"length past 64 bits", get("Host: h\r\nContent-Length: 99999999999999999999\r\n", hidden),
       400, true},
      {"space before the colon", get("Host: h\r\nContent-Length : 0\r\n"), 400, true},
      // Chunked coding (RFC 9112 section 7.1).
      {"request in a chunk", chunked(hidden_size + "\r\n" + hidden + "\r\n0\r\n\r\n"), 200, false},
      {"extensions and trailer fields", chunked("3 ;a=b;c\r\nabc\r\n0\r\nX-T: 1\r\n\r\n"), 200,
       false},
      {"chunk longer than its size", chunked("3\r\nabcX\r\n0\r\n\r\n" + hidden), 400, true},
      {"chunk size past 64 bits", chunked("10000000000000000\r\n" + hidden), 400, true},
      {"negative chunk size", chunked("-3\r\nabc\r\n0\r\n\r\n"), 400, true},
      {"hexadecimal prefix", chunked("0x3\r\nabc\r\n0\r\n\r\n"), 400, true},
      {"bare line feeds in chunks", chunked("3\nabc\n0\n\n"), 400, true},
      // Host (RFC 9112 section 3.2).
      {"no Host in HTTP/1.1", get(""), 400, true},
      {"two Host lines", get("Host: h\r\nHost: h\r\n"), 400, true},
      {"two Host lines in HTTP/1.0", get("Host: h\r\nHost: h\r\n", "", "HTTP/1.0"), 400, true},
      {"Host with a blank", get("Host: a b\r\n"), 400, true},
      {"Host with a path", get("Host: h/x\r\n"), 400, true},
      {"Host with a bad port", get("Host: h:8x\r\n"), 400, true},
      {"Host as an IPv6 literal with port", get("Host: [::1]:8002\r\n"), 200, false},
      {"empty Host", get("Host:\r\n"), 200, false},
      {"no Host in HTTP/1.0", get("Connection: keep-alive\r\n", "", "HTTP/1.0"), 200, false},
      // The asterisk form (RFC 9112 section 3.2.4) is for OPTIONS only.
      {"OPTIONS *", "OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n", 200, false},
      {"GET *", "GET * HTTP/1.1\r\nHost: h\r\n\r\n", 400, true},
  };
}

int countOf(std::string_view text, std::string_view needle) {
  int n = 0;
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1))
    ++n;
  return n;
}

class Framing : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.Write("a.md", "# a\n");
    root_.Write("last.md", "# last\n");
    server_ = ServerProcess::Start({"-root", root_.path()});
    ASSERT_TRUE(server_) << StartFailure();
  }

  // The statuses of every reply to `bytes` and the last request.
  std::vector<int> statuses(const std::string& bytes) {
    RawConnection c(server_->port());
    EXPECT_TRUE(c.Send(bytes + std::string(kLast)));
    std::vector<int> out;
    while (auto reply = c.ReadReply()) {
      out.push_back(reply->status());
      if (reply->status() == 200 && bytes.starts_with("OPTIONS") && out.size() == 1) {
        EXPECT_EQ(reply->body, "");
        EXPECT_EQ(reply->Header("Content-Length"), "0");
      }
    }
    return out;
  }

  TempDir root_;
  std::unique_ptr<ServerProcess> server_;
};

TEST_F(Framing, EachCaseGetsItsVerdictAndNothingHiddenIsRead) {
  int kept = 0;
  for (const FramingCase& c : framingCases()) {
    const std::vector<int> expected =
        c.closes ? std::vector<int>{c.status} : std::vector<int>{c.status, 200};
    EXPECT_EQ(statuses(c.bytes), expected) << c.why << ": " << c.bytes;
    if (!c.closes) ++kept;
  }
  // Every last request that was answered was read and logged; the hidden
  // ones never.
  const std::string nth_last = "reading file: /last.md";
  std::string out;
  for (int i = 0; i < 200; ++i) {
    out = server_->Output();
    if (countOf(out, nth_last) >= kept) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(countOf(out, nth_last), kept) << out;
  EXPECT_EQ(out.find("smuggled"), std::string::npos) << out;
}

TEST_F(Framing, NothingAfterARejectedHeadIsAnswered) {
  // The reproduction: one reply, then the connection ends.
  RawConnection c(server_->port());
  ASSERT_TRUE(c.Send(withTe("xchunked")));
  auto reply = c.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status_line, "HTTP/1.1 501 Not Implemented");
  EXPECT_EQ(reply->Header("Connection"), "close");
  EXPECT_EQ(reply->body, "501 Not Implemented\n");
  EXPECT_TRUE(c.PeerClosed());
}

}  // namespace
}  // namespace inkfold::testing
