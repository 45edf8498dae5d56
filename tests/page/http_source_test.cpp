#include "page/http_source.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "support/data_server.h"

namespace inkfold::page {
namespace {

namespace asio = boost::asio;
using testing::DataReply;
using testing::DataServer;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::SeenRequest;
using ::testing::StartsWith;

constexpr char kClient[] = "203.0.113.9";

net::Request requestFor(std::string path) {
  net::Request request;
  request.target = path;
  request.path = std::move(path);
  request.remote_address = std::string(kClient) + ":40000";
  return request;
}

struct Fetched {
  Result<std::string> result{Error("not run")};
  net::Response response;
  std::string plain_log;  // what went to standard output meanwhile
};

Fetched fetch(std::string path, std::string dataserver) {
  Fetched out;
  const net::Request request = requestFor(std::move(path));
  ::testing::internal::CaptureStdout();
  out.result = testing::RunToEnd(GetHttpFile(out.response, request, dataserver));
  out.plain_log = ::testing::internal::GetCapturedStdout();
  return out;
}

std::string errorText(const Result<std::string>& r) {
  return r.ok() ? "(no error)" : r.error().message();
}

std::string statusMessage(std::string_view path, unsigned status) {
  return std::string("[inkfold] getHttpFile(): client:") + kClient + ", path:" + std::string(path) +
         ", statusCode:" + std::to_string(status);
}

void expectErrorReply(const net::Response& response, const std::string& message) {
  EXPECT_EQ(response.status(), 500u);
  EXPECT_EQ(response.headers()[net::http::field::content_type], "text/plain; charset=utf-8");
  EXPECT_EQ(response.headers()["X-Content-Type-Options"], "nosniff");
  EXPECT_EQ(response.BodyString(), message + "\n");
}

void expectUntouched(const net::Response& response) {
  EXPECT_EQ(response.status(), 200u);
  EXPECT_EQ(response.body_size(), 0u);
  EXPECT_EQ(response.headers().find(net::http::field::content_type), response.headers().end());
}

DataReply pages(const SeenRequest& r) {
  if (r.target == "//empty.md") return DataReply();
  if (r.target == "//gone.md") return DataReply().Status(404).Body("not here");
  if (r.target == "//nothing.md") return DataReply().Status(204);
  if (r.target == "//created.md") return DataReply().Status(201).Body("# made");
  if (r.target == "//broken.md") return DataReply().Body("# cut").Truncate();
  if (r.target == "//packed.md") return DataReply().Body("# packed\n\nbody\n").Gzip();
  const std::size_t r_at = r.target.find_first_not_of('/');
  if (r.target.compare(r_at, 1, "r") == 0) {  // "/rN.md" redirects N times
    const int n = std::atoi(r.target.c_str() + r_at + 1);
    if (n == 0) return DataReply().Body("# landed");
    return DataReply().Status(302).Header("Location", "/r" + std::to_string(n - 1) + ".md");
  }
  return DataReply().Body("doc at " + r.target);
}

class HttpSourceTest : public ::testing::Test {
 protected:
  DataServer server_{pages};
  const std::string base_ = server_.Base() + "/";
};

TEST_F(HttpSourceTest, BuildsTheFetchUrl) {
  struct Case {
    std::string base_suffix, path, target;
  };
  const Case cases[] = {
      {"/", "/docs/readme.md", "//docs/readme.md"},
      {"/", "/notes.markdown", "//notes.markdown.md"},
      {"/", "/x.md.md", "//x.md"},
      {"/", "/a.mdb.md", "//ab.md"},
      {"/", "/..md", "//..md"},
      {"/", "/a,b:c_d-E9/f.g.markdown", "//a,b:c_d-E9/f.g.markdown.md"},
      {"/", "/中文，。：.md", "//%E4%B8%AD%E6%96%87%EF%BC%8C%E3%80%82%EF%BC%9A.md"},
      {"", "/a/b.md", "/a/b.md"},
      {"/data", "/a.md", "/data/a.md"},
      // Dot segments that removing ".md" leaves never climb above the base.
      {"/data/", "/...md/...md/x.md", "/data//x.md"},
      {"/data/", "/a/...md/b.md", "/data//b.md"},
  };
  for (const Case& c : cases) {
    const std::string dataserver = server_.Base() + c.base_suffix;
    std::string url = dataserver;
    url += c.target.substr(c.base_suffix == "/" ? 1 : c.base_suffix.size());
    const Fetched f = fetch(c.path, dataserver);
    ASSERT_TRUE(f.result.ok()) << c.path << ": " << errorText(f.result);
    EXPECT_EQ(f.result.value(), "doc at " + c.target) << c.path;
    EXPECT_EQ(server_.Requests().back().target, c.target) << c.path;
    expectUntouched(f.response);
    EXPECT_EQ(std::count(f.plain_log.begin(), f.plain_log.end(), '\n'), 1) << f.plain_log;
  }
  // The log line shows the URL as built, before encoding.
  const Fetched f = fetch("/中文.md", base_);
  EXPECT_THAT(f.plain_log, EndsWith("try to get " + base_ + "/中文.md\n"));
}

TEST_F(HttpSourceTest, GivesThePageAndAnEmptyPage) {
  const Fetched page = fetch("/docs/guide.md", base_);
  ASSERT_TRUE(page.result.ok()) << errorText(page.result);
  EXPECT_EQ(page.result.value(), "doc at //docs/guide.md");
  EXPECT_THAT(page.plain_log, EndsWith("try to get " + base_ + "/docs/guide.md\n"));
  expectUntouched(page.response);

  const Fetched empty = fetch("/empty.md", base_);
  ASSERT_TRUE(empty.result.ok()) << errorText(empty.result);
  EXPECT_EQ(empty.result.value(), "");
  expectUntouched(empty.response);
}

TEST_F(HttpSourceTest, UnpacksAGzipPage) {
  const Fetched f = fetch("/packed.md", base_);
  ASSERT_TRUE(f.result.ok()) << errorText(f.result);
  EXPECT_EQ(f.result.value(), "# packed\n\nbody\n");
}

TEST_F(HttpSourceTest, OnlyStatus200Counts) {
  for (const auto& [path, status] :
       {std::pair{"/gone.md", 404u}, {"/nothing.md", 204u}, {"/created.md", 201u}}) {
    const Fetched f = fetch(path, base_);
    const std::string message = statusMessage(path, status);
    ASSERT_FALSE(f.result.ok()) << path;
    EXPECT_EQ(f.result.error().message(), message);
    expectErrorReply(f.response, message);
  }
}

TEST_F(HttpSourceTest, AFailedExchangeShowsTheClientError) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(testing::ClosedPort()) + "/";
  const Fetched f = fetch("/x.md", closed);
  ASSERT_FALSE(f.result.ok());
  const std::string error = f.result.error().message();
  EXPECT_THAT(error, StartsWith("Get " + closed + "/x.md: "));
  expectErrorReply(f.response, std::string("[inkfold] getHttpFile(): client:") + kClient +
                                   ", path:/x.md, err:" + error);
  EXPECT_THAT(f.plain_log, EndsWith("try to get " + closed + "/x.md\n"));
}

TEST_F(HttpSourceTest, AnUnsupportedDataServerFailsEveryRequest) {
  for (const std::string dataserver : {"ftp://127.0.0.1/", "localhost:8003/", ""}) {
    const Fetched f = fetch("/x.md", dataserver);
    ASSERT_FALSE(f.result.ok()) << dataserver;
    EXPECT_THAT(f.result.error().message(),
                StartsWith("Get " + dataserver + "/x.md: unsupported protocol scheme"));
    EXPECT_EQ(f.response.status(), 500u) << dataserver;
  }
}

TEST_F(HttpSourceTest, FollowsTenRedirectsNotEleven) {
  const Fetched ten = fetch("/r10.md", base_);
  ASSERT_TRUE(ten.result.ok()) << errorText(ten.result);
  EXPECT_EQ(ten.result.value(), "# landed");

  const Fetched eleven = fetch("/r11.md", base_);
  ASSERT_FALSE(eleven.result.ok());
  const std::string error = "Get " + server_.Base() + "/r0.md: stopped after 10 redirects";
  EXPECT_EQ(eleven.result.error().message(), error);
  expectErrorReply(eleven.response, std::string("[inkfold] getHttpFile(): client:") + kClient +
                                        ", path:/r11.md, err:" + error);
}

TEST_F(HttpSourceTest, ABodyThatBreaksOffFailsWithoutAnErrorReply) {
  const Fetched f = fetch("/broken.md", base_);
  ASSERT_FALSE(f.result.ok());
  EXPECT_FALSE(f.result.error().message().empty());
  expectUntouched(f.response);
}

TEST_F(HttpSourceTest, NeverShowsThePasswordOfTheDataServer) {
  const std::string with_password =
      "http://reader:secret@127.0.0.1:" + std::to_string(server_.port()) + "/";
  const Fetched ok = fetch("/a.md", with_password);
  ASSERT_TRUE(ok.result.ok()) << errorText(ok.result);
  EXPECT_THAT(ok.plain_log, EndsWith("try to get http://reader:***@127.0.0.1:" +
                                     std::to_string(server_.port()) + "//a.md\n"));
  // The credentials still reach the data server.
  EXPECT_EQ(server_.Requests().back().Header("authorization"), "Basic cmVhZGVyOnNlY3JldA==");

  const std::string closed =
      "http://reader:secret@127.0.0.1:" + std::to_string(testing::ClosedPort()) + "/";
  const Fetched failed = fetch("/a.md", closed);
  ASSERT_FALSE(failed.result.ok());
  EXPECT_THAT(failed.result.error().message(), HasSubstr("reader:***@"));
  for (const std::string& shown :
       {failed.result.error().message(), failed.response.BodyString(), failed.plain_log}) {
    EXPECT_THAT(shown, Not(HasSubstr("secret")));
  }
}

TEST(HttpSource, ASlowDataServerHoldsNoOtherFetch) {
  DataServer slow([](const SeenRequest&) { return DataReply().Body("slow").Hold(); });
  DataServer fast([](const SeenRequest&) { return DataReply().Body("fast"); });
  constexpr int kFast = 20;
  asio::io_context ioc{1};  // one thread serves all of them
  bool slow_done = false;
  bool slow_done_before_fast = false;
  int fast_done = 0;
  ::testing::internal::CaptureStdout();
  asio::co_spawn(
      ioc,
      [&]() -> asio::awaitable<void> {
        net::Response response;
        const Result<std::string> r =
            co_await GetHttpFile(response, requestFor("/a.md"), slow.Base() + "/");
        slow_done = r.ok() && r.value() == "slow";
      },
      asio::detached);
  for (int i = 0; i < kFast; ++i) {
    asio::co_spawn(
        ioc,
        [&]() -> asio::awaitable<void> {
          net::Response response;
          const Result<std::string> r =
              co_await GetHttpFile(response, requestFor("/b.md"), fast.Base() + "/");
          if (r.ok() && r.value() == "fast") ++fast_done;
          if (fast_done == kFast) {
            slow_done_before_fast = slow_done;
            slow.Release();
          }
        },
        asio::detached);
  }
  ioc.run_for(std::chrono::seconds(60));
  slow.Release();
  ioc.run();
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(fast_done, kFast);
  EXPECT_FALSE(slow_done_before_fast);
  EXPECT_TRUE(slow_done);
}

}  // namespace
}  // namespace inkfold::page
