/*
 * Pins how a request target becomes a file under the root, and what a failed read reports.
 * RemoveDotDot is first checked alone as a string function; the GetLocalFile tests then write
 * files into a temporary root of their own, pass a made request with that root, and compare the
 * content or the exact error text.
 */
#include "page/local_source.h"

#include <gtest/gtest.h>

#include "support/run_handler.h"
#include "support/temp_dir.h"

namespace inkfold::page {
namespace {

using testing::MakeRequest;
using testing::TempDir;

// The scan resumes after each removed pair and does not look again at what has closed up.
// "/...../x.md" loses two pairs and keeps its fifth dot, giving "/./x.md"; slashes left side by
// side are not merged.
TEST(RemoveDotDot, OnePassWithoutOverlaps) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"/a/b.md", "/a/b.md"},
      {"/..md", "/md"},
      {"/a..b/c.md", "/ab/c.md"},
      {"/.../x.md", "/./x.md"},
      {"/..../x.md", "//x.md"},
      {"/...../x.md", "/./x.md"},
      {"/../../etc/p.md", "///etc/p.md"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(RemoveDotDot(c.in), c.out) << c.in;
}

TEST(GetLocalFile, ReadsRootFollowedByTheCleanedPath) {
  TempDir root;
  // Target "/..md" is cleaned to "/md", so the file needs this bare name. The read succeeds
  // although "/md" has no extension, so the extension is judged on the target before cleaning.
  root.Write("md", "bare md");
  root.Write("ab/c.md", "from ab");
  root.Write("docs/x.markdown", "markdown ext");
  struct Case {
    std::string_view target, content;
  };
  const Case cases[] = {
      {"/..md", "bare md"},
      {"/a..b/c.md", "from ab"},
      {"/docs/x.markdown", "markdown ext"},
  };
  for (const Case& c : cases) {
    auto got = GetLocalFile(MakeRequest(c.target), root.path());
    ASSERT_TRUE(got.ok()) << c.target << ": " << got.error().message();
    EXPECT_EQ(got.value(), c.content);
  }
  // No separator is added: the root's own last element joins the path.
  auto joined = GetLocalFile(MakeRequest("/c.md"), root.path() + "/ab");
  ASSERT_TRUE(joined.ok());
  EXPECT_EQ(joined.value(), "from ab");
}

TEST(GetLocalFile, FailuresCarryTheWholeMessageAndTheCause) {
  TempDir root;
  root.MakeDir("dir.md");
  auto missing = GetLocalFile(MakeRequest("/no/such.md"), root.path());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(),
            "[inkfold] getLocalFile(): client:127.0.0.1, failed to get content of: /no/such.md, "
            "err: open " +
                root.path() + "/no/such.md: no such file or directory");
  ASSERT_NE(missing.error().cause(), nullptr);
  EXPECT_EQ(missing.error().cause()->message(),
            "open " + root.path() + "/no/such.md: no such file or directory");

  // The name ends in .md so that it passes the extension check. Opening a directory for reading
  // works and only the read fails, hence "read" and not "open" in the cause.
  auto directory = GetLocalFile(MakeRequest("/dir.md"), root.path());
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(directory.error().cause()->message(),
            "read " + root.path() + "/dir.md: is a directory");

  struct Case {
    std::string_view target, extension;
  };
  // None of these files exist, yet the error is about the extension, so that check comes before
  // the open. It respects case, and looks only at the last path element: "/x.md/y" has an empty
  // extension.
  for (const Case c :
       {Case{"/a.MD", ".MD"}, Case{"/a.txt", ".txt"}, Case{"/README", ""}, Case{"/x.md/y", ""}}) {
    auto bad = GetLocalFile(MakeRequest(c.target), root.path());
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message(),
              "[inkfold]getLocalFile(): client:127.0.0.1, path:" + std::string(c.target) +
                  ", invalid extension: " + std::string(c.extension));
  }
}

}  // namespace
}  // namespace inkfold::page
