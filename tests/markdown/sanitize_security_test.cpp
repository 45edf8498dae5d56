// Script-injection shapes against the output policy. Each output is exact,
// and every output also passes the oracle: nothing outside the policy
// survives, and sanitizing again changes nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "markdown/output_policy.h"
#include "markdown/sanitize_oracle.h"
#include "tests/support/json.h"

namespace inkfold::markdown {
namespace {

using namespace std::string_view_literals;

// The views point at string literals, which live for the whole program, so the table can be
// constexpr and a row may hold a NUL byte.
struct Case {
  std::string_view input, output;
};

// Each row is judged twice, and the two checks are independent: the exact text pins what the
// sanitizer writes today, and the oracle tests that text against the policy itself, so an
// expectation written down wrongly still fails. In the plain javascript: row the link loses its
// only attribute, the bare tag goes with it, and just the text "t" remains.
TEST(SanitizeSecurity, InjectionShapes) {
  // The row with \0 needs its sv suffix: without it the length would be taken up to the first NUL
  // and the input would be only "<scr". Where a rewritten link begins with "./", that prefix keeps
  // a colon in the first path segment from being read as the end of a scheme.
  constexpr Case kCases[] = {
      // Event handlers in every letter case.
      {"<img src=x onerror=alert(1)>", "<img src=\"x\">"},
      {"<IMG SRC=x OnErRoR=alert(1)>", "<img src=\"x\">"},
      {"<p ONCLICK='a()' onMouseOver=\"b()\">x</p>", "<p>x</p>"},
      {"<a href=x/onclick=alert(1)>y</a>", "<a href=\"x/onclick=alert(1)\" rel=\"nofollow\">y</a>"},
      // Script schemes, with entities, controls, white space and escapes.
      {"<a href=\"javascript:alert(1)\">t</a>", "t"},
      {"<a href=\"JaVaScRiPt:alert(1)\">t</a>", "t"},
      {"<a href=\"  javascript:alert(1)\">t</a>", "t"},
      {"<a href=\"&#106;&#97;vascript:alert(1)\">t</a>", "t"},
      {"<a href=\"javascript&colon;alert(1)\">t</a>", "t"},
      {"<a href=\"java&#x09;script:alert(1)\">t</a>", "t"},
      {"<a href=\"java&#10;script:alert(1)\">t</a>", "t"},
      {"<a href=\"java\tscript:alert(1)\">t</a>", "t"},
      {"<a href=\"java\nscript:alert(1)\">t</a>", "t"},
      {"<a href=\"java&#0;script:alert(1)\">t</a>", "t"},
      {"<a href=\"&#0;javascript:alert(1)\">t</a>", "t"},
      {"<a href=\"jav%61script:alert(1)\">t</a>", "t"},
      {"<a href=\"javascript%3Aalert(1)\">t</a>",
       "<a href=\"javascript%3Aalert(1)\" rel=\"nofollow\">t</a>"},
      {"<a href=\"javascript%3Aalert(1)//&quot;\">t</a>",
       "<a href=\"./javascript:alert%281%29//%22\" rel=\"nofollow\">t</a>"},
      {"<a href=\"vbscript:msgbox(1)\">t</a>", "t"},
      {"<a href=\"VBScript&#58;msgbox(1)\">t</a>", "t"},
      {"<img src=\"livescript:x\" alt=\"a\">", "<img alt=\"a\">"},
      // data: URLs other than the four image types.
      {"<a href=\"data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==\">t</a>", "t"},
      {"<a href=\"data:text/html,<script>alert(1)</script>\">t</a>", "t"},
      {"<img src=\"data:image/svg+xml;base64,PHN2Zz4=\">", ""},
      {"<img src=\"DATA:image/png;base64,AAAA\">", "<img src=\"data:image/png;base64,AAAA\">"},
      {"<img src=\"data:image/png;base64,AAAA;text/html\">", ""},
      // svg and math content.
      {"<svg onload=alert(1)><script>alert(1)</script>x</svg>", "x"},
      {"<svg><a xlink:href=\"javascript:alert(1)\">x</a></svg>", "x"},
      {"<math><mi xlink:href=\"javascript:alert(1)\">x</mi></math>", "x"},
      {"<svg><style><img src=x onerror=alert(1)></style></svg>", ""},
      // Unclosed and nested script, style, iframe.
      {"<script>a</script><script>b", ""},
      {"<script><script>alert(1)</script>x", "x"},
      {"<scr<script>ipt>alert(1)</script>", "ipt&gt;alert(1)"},  // tag "scr<script", then text
      {"<script>x</script >y<script\t>z</SCRIPT\n>w", "yw"},
      {"<script><!--<script>x</script>y--></script>z", "z"},
      {"<style>a</style x>b<style/>c", "bc"},
      {"<iframe src=\"javascript:alert(1)\">", ""},
      {"<iframe><iframe>x</iframe>y</iframe>z", "yz"},
      {"<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\">",
       "<img src=\"x\">&#34;&gt;"},
      {"<title><script>alert(1)</script></title>x", "x"},
      {"<textarea><script>alert(1)</script></textarea>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"<xmp><img src=x onerror=alert(1)></xmp>", "&lt;img src=x onerror=alert(1)&gt;"},
      // Comments hiding tags.
      {"<!--<script>alert(1)</script>-->x", "x"},
      {"<!--><script>alert(1)</script>-->", "--&gt;"},
      {"<!-- --!><img src=x onerror=alert(1)>", "<img src=\"x\">"},
      {"<![CDATA[<script>alert(1)</script>]]>", "alert(1)]]&gt;"},
      {"<?xml x?><img src=x>", "<img src=\"x\">"},
      // Values breaking out of quotes.
      {"<p title=\"x&quot; onclick=&quot;alert(1)\">y</p>", "<p>y</p>"},
      {"<p title='a\" onmouseover=\"b'>y</p>", "<p>y</p>"},
      {"<td nowrap='\"><script>alert(1)</script>'>",
       "<td nowrap=\"&#34;&gt;&lt;script&gt;alert(1)&lt;/script&gt;\">"},
      {"<a href='x\"onclick=\"alert(1)'>t</a>",
       "<a href=\"x%22onclick=%22alert%281%29\" rel=\"nofollow\">t</a>"},
      {"<img src=`x`onerror=alert(1)>", "<img src=\"%60x%60onerror=alert%281%29\">"},
      // Elements and attributes outside the policy.
      {"<div class=\"x\" style=\"background:url(javascript:alert(1))\">", "<div class=\"x\">"},
      {"<form action=\"javascript:x\"><button formaction=x>b</button></form>", "b"},
      {"<base href=\"javascript:x/\"><meta http-equiv=refresh content=\"0;url=javascript:x\">", ""},
      {"<link rel=stylesheet href=x><embed src=x><object data=x>y</object>z", "z"},
      {"<a href=\"http://x/\" target=\"_blank\" rel=\"nofollow\" rel=\"opener\">t</a>",
       "<a href=\"http://x/\" rel=\"nofollow\">t</a>"},
      {"<scr\0ipt>alert(1)</scr\0ipt>"sv, "alert(1)"},
      {"<a href=\"http://x/\"><script>alert(1)</script></a>",
       "<a href=\"http://x/\" rel=\"nofollow\"></a>"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, so one run shows every
  // shape that changed.
  for (const Case& c : kCases) {
    const std::string out = SanitizeOutput(c.input);
    EXPECT_EQ(out, c.output) << c.input;
    // The oracle returns an empty string for sound output and a reason otherwise, so comparing
    // with "" puts the reason into the failure message.
    EXPECT_EQ(testing::CheckSanitized(OutputPolicy(), out), "") << c.input;
  }
}

// The html5lib inputs are a broad sample of awkward markup; the output for
// each must pass the oracle.
TEST(SanitizeSecurity, Html5libInputsPassTheOracle) {
  const std::filesystem::path dir =
      std::filesystem::path(INKFOLD_TEST_DATA_DIR) / "html5lib-tokenizer";
  // These counts keep the test from passing without checking anything, since a directory with no
  // matching files would never enter the loop body.
  int files = 0, inputs = 0;
  // The iteration order is unspecified, and nothing below depends on it: each input is checked
  // alone and the counts are plain sums.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".test") continue;
    ++files;
    std::string text;
    ASSERT_TRUE(testing::ReadFile(entry.path().string(), &text));
    testing::JsonReader reader(text);
    const testing::Json root = reader.Parse();
    ASSERT_TRUE(reader.ok());
    // The pointer leads into root, which therefore has to outlive the loop over the tests.
    const testing::Json* tests = root.find("tests");
    // A file without a "tests" member still counts as a file but adds no inputs.
    if (tests == nullptr) continue;
    for (const testing::Json& test : tests->array) {
      const std::string& input = test.find("input")->string;
      // Each input is tried bare, inside an open link, and both as a quoted attribute value and as
      // the content after it. An input holding an apostrophe ends the value early: a'b gives <p
      // title='a'b'>a'b, where the rest of the value is read as another attribute.
      for (const std::string& html :
           {input, "<a href=\"x\">" + input, "<p title='" + input + "'>" + input}) {
        ++inputs;
        const std::string out = SanitizeOutput(html);
        // ASSERT stops at the first failure, as one fault could otherwise print thousands of
        // messages.
        ASSERT_EQ(testing::CheckSanitized(OutputPolicy(), out), "") << html << "\n=> " << out;
      }
    }
  }
  EXPECT_EQ(files, 14);
  // The total changes with the data and with the list of wrappings: a fourth wrapping would make
  // it 27,224.
  EXPECT_EQ(inputs, 20418);  // 6,806 tests, three inputs each
}

}  // namespace
}  // namespace inkfold::markdown
