// End-to-end, work mode http: the built executable started against a test
// data server on loopback, spoken to over raw sockets.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <regex>
#include <sstream>
#include <thread>

#include "support/data_server.h"
#include "support/expected_page.h"
#include "support/raw_client.h"
#include "support/server_process.h"

namespace inkfold::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr std::string_view kErrorLevel = "\t\x1b[31mERROR\x1b[0m\t";
constexpr char kPacked[] = "# packed\n\nbody *with* text\n";

std::string htmlEscaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::vector<std::string> linesOf(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// How many ERROR lines carry exactly `message`.
int errorLines(const std::string& out, const std::string& message) {
  int n = 0;
  for (const std::string& line : linesOf(out)) {
    if (line.find(kErrorLevel) != std::string::npos && line.ends_with("\t" + message)) ++n;
  }
  return n;
}

// How many plain-logger lines read "<date> <time> try to get <url>".
int fetchLines(const std::string& out, const std::string& url) {
  static const std::regex stamp(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");
  int n = 0;
  for (const std::string& line : linesOf(out)) {
    if (line.size() > 20 && line.substr(20) == "try to get " + url &&
        std::regex_match(line.substr(0, 20), stamp)) {
      ++n;
    }
  }
  return n;
}

// The two failure replies: the message, a line feed, then the error block
// holding `shown`.
void expectFailureReply(const std::optional<HttpReply>& reply, const std::string& message,
                        const std::string& shown) {
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status_line, "HTTP/1.1 500 Internal Server Error");
  EXPECT_EQ(reply->Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(reply->Header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(reply->body, message + "\n<pre>inkfold err:\n" + htmlEscaped(shown) + "</pre>");
}

std::string statusMessage(std::string_view client, std::string_view path, int status) {
  return "[inkfold] getHttpFile(): client:" + std::string(client) + ", path:" + std::string(path) +
         ", statusCode:" + std::to_string(status);
}

DataReply documents(const SeenRequest& r) {
  const std::string& t = r.target;
  if (t.starts_with("//empty/")) return DataReply();
  if (t == "//gone.md") return DataReply().Status(404).Body("not here");
  if (t == "//nothing.md") return DataReply().Status(204);
  if (t == "//packed.md") return DataReply().Body(kPacked).Gzip();
  // "/rN.md" redirects N times, to "/r(N-1).md", and "/r0.md" answers.
  const std::size_t at = t.find_first_not_of('/');
  if (at != std::string::npos && t[at] == 'r' &&
      std::isdigit(static_cast<unsigned char>(t[at + 1]))) {
    const int n = std::atoi(t.c_str() + at + 1);
    if (n == 0) return DataReply().Body("# landed\n");
    return DataReply().Status(302).Header("Location", "/r" + std::to_string(n - 1) + ".md");
  }
  return DataReply().Body("# Doc\n\nfetched as " + t + "\n");
}

// One data server and one inkfold process in work mode http over it.
class HttpModeE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    data_ = new DataServer(documents);
    server_ = ServerProcess::Start({"-mode", "http", "-dataserver", data_->Base() + "/"}).release();
    ASSERT_TRUE(server_) << StartFailure();
  }
  static void TearDownTestSuite() {
    delete server_;
    delete data_;
  }
  void SetUp() override { ASSERT_TRUE(server_); }
  // Nothing on standard error: no sanitizer report, no stray message.
  void TearDown() override {
    if (server_) {
      EXPECT_EQ(server_->ErrorOutput(), "");
    }
  }

  static std::string base() { return data_->Base() + "/"; }

  static DataServer* data_;
  static ServerProcess* server_;
};
DataServer* HttpModeE2e::data_ = nullptr;
ServerProcess* HttpModeE2e::server_ = nullptr;

TEST_F(HttpModeE2e, ServesTheFetchedDocumentAsAPage) {
  auto reply = Get(server_->port(), "/docs/guide.md");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(reply->headers[0],
            (std::pair<std::string, std::string>{"Content-Type", "text/html;charset=UTF-8"}));
  EXPECT_THAT(reply->body, StartsWith("\n<!--\n"));
  EXPECT_THAT(reply->body, HasSubstr("<title>guide.md - Corvela Markdown Render</title>"));
  EXPECT_EQ(reply->body, ExpectedPage("guide.md", "# Doc\n\nfetched as //docs/guide.md\n"));
  EXPECT_TRUE(server_->WaitForOutput("try to get " + base() + "/docs/guide.md\n"));
  EXPECT_EQ(fetchLines(server_->Output(), base() + "/docs/guide.md"), 1) << server_->Output();

  auto empty = Get(server_->port(), "/empty/blank.md");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status(), 200);
  EXPECT_EQ(empty->Header("Content-Type"), "text/html;charset=UTF-8");
  EXPECT_THAT(empty->body,
              ::testing::EndsWith("style=\"padding: 30px;\"></article></body></html>"));
  EXPECT_EQ(empty->body, ExpectedPage("blank.md", ""));
}

TEST_F(HttpModeE2e, FetchesTheTargetBuiltFromThePath) {
  struct Case {
    std::string request, seen, logged;  // request target, data-server target, logged path
  };
  const Case cases[] = {
      {"/docs/readme.md", "//docs/readme.md", "/docs/readme.md"},
      {"/notes.markdown", "//notes.markdown.md", "/notes.markdown.md"},
      {"/x.md.md", "//x.md", "/x.md"},
      {"/a.mdb.md", "//ab.md", "/ab.md"},
      {"/q.md?v=.md", "//q.md", "/q.md"},
      {"/a%2Cb:c.md", "//a,b:c.md", "/a,b:c.md"},
      {"/%E4%B8%AD%E6%96%87%EF%BC%8C.md", "//%E4%B8%AD%E6%96%87%EF%BC%8C.md", "/中文，.md"},
  };
  for (const Case& c : cases) {
    auto reply = Get(server_->port(), c.request);
    ASSERT_TRUE(reply) << c.request;
    EXPECT_EQ(reply->status(), 200) << c.request << "\n" << reply->body;
    EXPECT_EQ(data_->Requests().back().target, c.seen) << c.request;
    EXPECT_TRUE(server_->WaitForOutput("try to get " + base() + c.logged + "\n")) << c.request;
  }
}

TEST_F(HttpModeE2e, OnlyStatus200Counts) {
  struct Case {
    std::string path, headers, client;
    int status;
  };
  for (const Case& c : {Case{"/gone.md", "", "127.0.0.1", 404},
                        Case{"/nothing.md", "X-Real-Ip: proxy<&\"\r\n", "proxy<&\"", 204}}) {
    const std::string message = statusMessage(c.client, c.path, c.status);
    auto reply = Get(server_->port(), c.path, c.headers);
    expectFailureReply(reply, message, message);
    ASSERT_TRUE(server_->WaitForOutput(message + "\n"));
    EXPECT_EQ(errorLines(server_->Output(), message), 1) << server_->Output();
    EXPECT_EQ(fetchLines(server_->Output(), base() + c.path), 1) << server_->Output();
  }
}

TEST_F(HttpModeE2e, UnpacksAGzipReply) {
  auto reply = Get(server_->port(), "/packed.md");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status(), 200);
  EXPECT_EQ(reply->body, ExpectedPage("packed.md", kPacked));
  EXPECT_THAT(data_->Requests().back().Header("accept-encoding"), HasSubstr("gzip"));
}

TEST_F(HttpModeE2e, FollowsTenRedirectsButNotEleven) {
  auto ten = Get(server_->port(), "/r10.md");
  ASSERT_TRUE(ten);
  EXPECT_EQ(ten->status(), 200);
  EXPECT_EQ(ten->body, ExpectedPage("r10.md", "# landed\n"));

  const std::string error = "Get " + data_->Base() + "/r0.md: stopped after 10 redirects";
  auto eleven = Get(server_->port(), "/r11.md");
  expectFailureReply(
      eleven, "[inkfold] getHttpFile(): client:127.0.0.1, path:/r11.md, err:" + error, error);
  ASSERT_TRUE(server_->WaitForOutput(error + "\n"));
  EXPECT_EQ(errorLines(server_->Output(), error), 1) << server_->Output();
}

// Exchanges that fail without a reply: the client's error is shown.
TEST(HttpModeFailures, ARefusedOrUnsupportedDataServerFailsTheRequest) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/";
  for (const std::string& dataserver : {closed, std::string("ftp://127.0.0.1/")}) {
    auto server = ServerProcess::Start({"-mode", "http", "-dataserver", dataserver});
    ASSERT_TRUE(server) << StartFailure();
    ASSERT_TRUE(server->WaitForOutput("data source: " + dataserver + "\n\n"));

    auto reply = Get(server->port(), "/x.md");
    ASSERT_TRUE(reply) << dataserver;
    const std::string prefix = "[inkfold] getHttpFile(): client:127.0.0.1, path:/x.md, err:";
    ASSERT_THAT(reply->body, StartsWith(prefix)) << dataserver;
    const std::string error =
        reply->body.substr(prefix.size(), reply->body.find('\n') - prefix.size());
    EXPECT_THAT(error, StartsWith("Get " + dataserver + "/x.md: "));
    if (dataserver != closed) {
      EXPECT_THAT(error, HasSubstr("unsupported protocol scheme"));
    }
    expectFailureReply(reply, prefix + error, error);
    ASSERT_TRUE(server->WaitForOutput(error + "\n"));
    EXPECT_EQ(errorLines(server->Output(), error), 1) << server->Output();
    EXPECT_EQ(fetchLines(server->Output(), dataserver + "/x.md"), 1) << server->Output();
  }
}

TEST(HttpModeFailures, APasswordInTheDataServerIsNeverShown) {
  DataServer data(documents);
  const std::string shown_base = "http://reader:***@127.0.0.1:" + std::to_string(data.port()) + "/";
  {
    auto server = ServerProcess::Start(
        {"-mode", "http", "-dataserver",
         "http://reader:secret@127.0.0.1:" + std::to_string(data.port()) + "/"});
    ASSERT_TRUE(server) << StartFailure();
    ASSERT_TRUE(server->WaitForOutput("work mode: http, data source: " + shown_base + "\n\n"));
    auto reply = Get(server->port(), "/a.md");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status(), 200);
    ASSERT_TRUE(server->WaitForOutput("try to get " + shown_base + "/a.md\n"));
    // The credentials still reach the data server.
    EXPECT_EQ(data.Requests().back().Header("authorization"), "Basic cmVhZGVyOnNlY3JldA==");
    EXPECT_THAT(server->Output(), Not(HasSubstr("secret")));
  }
  {
    const std::string port = std::to_string(ClosedPort());
    auto server = ServerProcess::Start(
        {"-mode", "http", "-dataserver", "http://reader:secret@127.0.0.1:" + port + "/"});
    ASSERT_TRUE(server) << StartFailure();
    auto reply = Get(server->port(), "/a.md");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status(), 500);
    EXPECT_THAT(reply->body, HasSubstr("err:Get http://reader:***@127.0.0.1:" + port + "//a.md: "));
    ASSERT_TRUE(server->WaitForOutput(kErrorLevel));
    ASSERT_TRUE(server->WaitForOutput("//a.md: "));
    for (const std::string& shown : {reply->body, server->Output()}) {
      EXPECT_THAT(shown, Not(HasSubstr("secret")));
    }
  }
}

// Fetches held by a slow data server take no server thread: far more of them
// than the server has threads, and assets and other pages still answer.
TEST(HttpModeSlow, HeldFetchesDelayNothingElse) {
  DataServer data([](const SeenRequest& r) {
    if (r.target.starts_with("//slow")) return DataReply().Body("# slow\n").Hold();
    return DataReply().Body("# fast\n");
  });
  auto server = ServerProcess::Start({"-mode", "http", "-dataserver", data.Base() + "/"});
  ASSERT_TRUE(server) << StartFailure();

  constexpr int kHeld = 200;
  std::vector<RawConnection> held;
  held.reserve(kHeld);
  for (int i = 0; i < kHeld; ++i) {
    held.emplace_back(server->port());
    ASSERT_TRUE(held.back().connected());
    ASSERT_TRUE(
        held.back().Send("GET /slow" + std::to_string(i) + ".md HTTP/1.1\r\nHost: h\r\n\r\n"));
  }
  // Every held fetch has reached the data server.
  for (int i = 0; i < 200 && data.Requests().size() < kHeld; ++i) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(data.Requests().size(), std::size_t{kHeld});

  auto css = Get(server->port(), "/assets/gfm.css");
  ASSERT_TRUE(css);
  EXPECT_EQ(css->status(), 200);
  EXPECT_THAT(css->body, HasSubstr(".markdown-body"));
  for (int i = 0; i < 5; ++i) {
    auto fast = Get(server->port(), "/fast" + std::to_string(i) + ".md");
    ASSERT_TRUE(fast);
    EXPECT_EQ(fast->body, ExpectedPage("fast" + std::to_string(i) + ".md", "# fast\n"));
  }
  EXPECT_FALSE(held.front().ReadReply(false, 100ms));

  // Clients that give up while their fetch waits leave the rest unharmed.
  constexpr int kGone = 50;
  for (int i = 0; i < kGone; ++i) held.pop_back();
  std::this_thread::sleep_for(100ms);

  data.Release();
  for (int i = 0; i < kHeld - kGone; ++i) {
    auto reply = held[i].ReadReply();
    ASSERT_TRUE(reply) << i;
    EXPECT_EQ(reply->body, ExpectedPage("slow" + std::to_string(i) + ".md", "# slow\n")) << i;
  }
  auto after = Get(server->port(), "/after.md");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status(), 200);
  EXPECT_EQ(server->ErrorOutput(), "");
}

}  // namespace
}  // namespace inkfold::testing
