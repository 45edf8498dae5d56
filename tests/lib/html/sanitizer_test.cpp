#include "lib/html/sanitizer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "markdown/html_renderer.h"
#include "markdown/markdown_internal.h"
#include "markdown/output_policy.h"
#include "tests/support/json.h"

namespace inkfold::html {
namespace {

using namespace std::string_view_literals;

const Policy& policy() { return markdown::OutputPolicy(); }

// Feeds `fragment` cut at `cuts` (ascending), each piece appended to what the
// last Feed left, then finishes; with `trusted`, its tags are trusted.
std::string streamed(std::string_view fragment, const std::vector<std::size_t>& cuts,
                     const TrustedTags* trusted = nullptr) {
  std::string out, pending;
  StreamingSanitizer sanitizer(policy(), out, trusted);
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    pending.append(fragment.substr(from, cut - from));
    sanitizer.Feed(pending);
    from = cut;
  }
  pending.append(fragment.substr(from));
  sanitizer.Finish(pending);
  return out;
}

// Every single cut, and for short fragments every pair of cuts.
void expectEverySplitSanitizesAsWhole(std::string_view fragment) {
  const std::string whole = Sanitize(policy(), fragment);
  for (std::size_t i = 0; i <= fragment.size(); ++i) {
    ASSERT_EQ(streamed(fragment, {i}), whole) << "cut at " << i << " of: " << fragment;
    if (fragment.size() > 40) continue;
    for (std::size_t j = i; j <= fragment.size(); ++j)
      ASSERT_EQ(streamed(fragment, {i, j}), whole)
          << "cuts at " << i << ", " << j << " of: " << fragment;
  }
}

void expectRandomSplitsSanitizeAsWhole(std::string_view fragment, std::mt19937& rng) {
  const std::string whole = Sanitize(policy(), fragment);
  for (int round = 0; round < 4; ++round) {
    std::vector<std::size_t> cuts;
    std::uniform_int_distribution<std::size_t> at(0, fragment.size());
    const int n = 1 + static_cast<int>(rng() % 24);
    for (int k = 0; k < n; ++k) cuts.push_back(at(rng));
    std::sort(cuts.begin(), cuts.end());
    ASSERT_EQ(streamed(fragment, cuts), whole) << "round " << round << " of: " << fragment;
  }
}

TEST(StreamingSanitizer, EverySplitSanitizesAsWhole) {
  constexpr std::string_view kFragments[] = {
      "<p>a <b class=x>b</b> c</p>",
      "<a href=\"http://x.y/?a=1&amp;b=2\" title='t'>l</a><a href=/r>",
      "x<a href='y",  // a tag cut off by the end
      "<img src=x alt=\"a > b\"><br/><hr >",
      "<p id=a\tdir=ltr\nlang=en>",
      "<!-- a -- b --!> c <!-->d<!--->e<!--",
      "<!DOCTYPE html><?pi x?></ x><!x>y",
      "<textarea>a</b>&amp;</textareax></TEXTAREA >z",
      "<title>t &lt; <p></title>q",
      "<script>a<!--<script>x</script>-->y</script>z",
      "<script>a<!-- b --> c</scrip</script>d",
      "<style>p{}</style ><xmp><b></xmp>",
      "<plaintext>a</plaintext><b>&amp;",
      "&amp;&notin;&noti;&not &#x41;&#65&#X1F600;&#;&#x;&am p&lt",
      "<a title=\"&amp;&notin;&notx=1&#x41\">x</a>",
      "a\r\nb\rc\r\n\r\n<p\r\nid=x>\r",
      "\r",
      " \t\n\r\f",
      "\xE3\x80\x80 \xC2\xA0",   // white space only: comes back unchanged
      "\xE3\x80\x80 x\xC2\xA0",  // and once it is not, sanitized
      "\xE3\x80",
      "<object><p>x<object>y</object>z</object>w</p>",
      "<iframe><b>x</iframe></iframe>y<frame>z",
      "<a>x</a><a name=n>y</a><span>z</span></span>",
      "<a><b><a>q</a></b></a>",
      "<div class=\"a b\"><div>x</div></div></div>",
      "a < b <3 < </ x</",
      "<p\0x>\0</p>"sv,
  };
  for (std::string_view f : kFragments) expectEverySplitSanitizesAsWhole(f);
}

TEST(StreamingSanitizer, HoldsOnlyTheUndecidedEnd) {
  struct Case {
    std::string_view fed, out, held;
  };
  constexpr Case kCases[] = {
      {"<p>x</p><b", "<p>x</p>", "<b"},
      {"<p>x</p>a&am", "<p>x</p>", "a&am"},
      {"<p>x</p><!-- y", "<p>x</p>", "<!-- y"},
      {"<p>x</p><textarea>y&l", "<p>x</p>", "y&l"},  // read on as RCDATA
      {"<p>x</p>\r", "<p>x</p>", "\r"},
      {"<p>x\r\ny</p>\r", "<p>x\ny</p>", "\r"},
      {" \n", "", " \n"},
  };
  for (const Case& c : kCases) {
    std::string out;
    std::string pending(c.fed);
    StreamingSanitizer sanitizer(policy(), out);
    sanitizer.Feed(pending);
    EXPECT_EQ(out, c.out) << c.fed;
    EXPECT_EQ(pending, c.held) << c.fed;
  }
}

TEST(StreamingSanitizer, RandomSplitsOfHtml5libInputsSanitizeAsWhole) {
  const std::filesystem::path dir =
      std::filesystem::path(INKFOLD_TEST_DATA_DIR) / "html5lib-tokenizer";
  std::mt19937 rng(17);
  int inputs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".test") continue;
    std::string text;
    ASSERT_TRUE(testing::ReadFile(entry.path().string(), &text));
    testing::JsonReader reader(text);
    const testing::Json json = reader.Parse();
    const testing::Json* tests = json.find("tests");
    if (tests == nullptr) tests = json.find("xmlViolationTests");
    ASSERT_NE(tests, nullptr) << entry.path();
    for (const testing::Json& t : tests->array) {
      const testing::Json* input = t.find("input");
      if (input == nullptr) continue;
      ++inputs;
      expectRandomSplitsSanitizeAsWhole(input->string, rng);
    }
  }
  EXPECT_GT(inputs, 1000);
}

TEST(StreamingSanitizer, RandomSplitsOfTheRenderedCorpusSanitizeAsWhole) {
  // The same with the renderers' own tags trusted, as pages are sanitized.
  const TrustedTags renderers(policy(), markdown::OwnTags());
  const std::filesystem::path dir = std::filesystem::path(INKFOLD_TEST_DATA_DIR) / "corpus";
  std::mt19937 rng(42);
  int documents = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".md") continue;
    std::string text;
    ASSERT_TRUE(testing::ReadFile(entry.path().string(), &text));
    const std::string rendered = markdown::RenderUnsanitized(text);
    const std::string whole = Sanitize(policy(), rendered);
    std::vector<std::size_t> cuts;
    for (std::size_t at = 0; at < rendered.size(); at += 1 + rng() % 4096) cuts.push_back(at);
    EXPECT_EQ(streamed(rendered, cuts), whole) << entry.path();
    EXPECT_EQ(streamed(rendered, cuts, &renderers), whole) << entry.path();
    ++documents;
  }
  EXPECT_GT(documents, 50);
}

// An undecided end that runs on (here a comment never closed) is tried
// again only as the input grows, and the rest still comes out as whole.
TEST(StreamingSanitizer, LongUndecidedEndsSanitizeAsWhole) {
  std::string fragment = "<p>a</p><!--";
  fragment.append(300000, 'c');
  fragment += "--><p>b</p><plaintext>";
  fragment.append(300000, '<');
  std::vector<std::size_t> cuts;
  for (std::size_t at = 0; at < fragment.size(); at += 1000) cuts.push_back(at);
  EXPECT_EQ(streamed(fragment, cuts), Sanitize(policy(), fragment));
}

// Tags that come out of the walk as they stand and leave it as it was are
// kept; every other tag offered is refused.
TEST(TrustedTags, KeepsOnlyTagsThatWriteThemselves) {
  struct Case {
    std::string_view tag;
    bool kept;
  };
  constexpr Case kCases[] = {
      {"<p>", true},
      {"</p>", true},
      {"<span class=\"n\">", true},
      {"<td align=\"left\">", true},
      {"<br>", true},
      {"<input type=\"checkbox\" checked=\"\" disabled=\"\">", true},
      {"<P>", false},                                 // written "<p>"
      {"<p >", false},                                // written "<p>"
      {"<span class=n>", false},                      // written quoted
      {"<input type=\"checkbox\" disabled>", false},  // written disabled=""
      {"<a href=\"x\">", false},                      // gains rel="nofollow"
      {"<a>", false},                                 // removed, waits for its end tag
      {"<kbd>", false},                               // not allowed
      {"</kbd>", false},
      {"<script>", false},  // drops what follows
      {"<textarea>", false},
      {"<plaintext>", false},
      {"<p>x", false},  // more than one tag
      {"<p><p>", false},
      {"<!-- -->", false},
      {"x", false},
  };
  std::vector<std::string_view> offered;
  for (const Case& c : kCases) offered.push_back(c.tag);
  const TrustedTags trusted(policy(), offered);
  std::size_t kept = 0;
  for (const Case& c : kCases) {
    EXPECT_EQ(trusted.Contains(c.tag), c.kept) << c.tag;
    kept += c.kept;
  }
  EXPECT_EQ(trusted.size(), kept);
}

// Tags vouched for are not walked, so those the policy would change are kept
// too; their form is still checked: one whole tag read in the data state
// that leaves the tokenizer there, an end tag of an element the policy has.
TEST(TrustedTags, VouchedForAreCheckedForTheirFormOnly) {
  constexpr std::string_view kKept[] = {"<p>",   "</p>",  "<span class=\"n\">", "<P>",
                                        "<a>",   "<kbd>", "<span class=n>",     "<object>",
                                        "</em>", "<br>"};
  constexpr std::string_view kRefused[] = {
      "</kbd>", "<script>", "<textarea>", "<plaintext>", "<p>x", "<p><p>", "<!-- -->", "x", "<p"};
  std::vector<std::string_view> offered(std::begin(kKept), std::end(kKept));
  offered.insert(offered.end(), std::begin(kRefused), std::end(kRefused));
  const TrustedTags vouched(policy(), offered, TrustedTags::VouchedFor{});
  for (std::string_view tag : kKept) EXPECT_TRUE(vouched.Contains(tag)) << tag;
  for (std::string_view tag : kRefused) EXPECT_FALSE(vouched.Contains(tag)) << tag;
  EXPECT_EQ(vouched.size(), std::size(kKept));
}

// Trusted tags are copied only where the full walk would write them as they
// stand: never inside raw text, comments, unfinished tags or dropped content,
// nor an end tag whose start tag was removed. Every split of each fragment
// must come out as the full walk writes it whole.
TEST(TrustedTags, StreamedWithThemIsTheFullWalk) {
  constexpr std::string_view kOwn[] = {
      "<p>", "</p>", "<em>", "</em>", "</a>", "<br>", "<span class=\"k\">", "</span>"};
  const TrustedTags trusted(policy(), kOwn);
  ASSERT_EQ(trusted.size(), std::size(kOwn));
  constexpr std::string_view kFragments[] = {
      "<p>a <em>b</em> c</p><br>",
      "<textarea><p>x</p></textarea><p>y</p>",
      "<title></em></title><em>",
      "<script><p>x</p><!--<script></p></script>--></script><p>y</p>",
      "<style></p></style><xmp><p></xmp>",
      "<!--<p>x</p>--><p>y</p><!-- <em>",
      "<plaintext><p>x</p>",
      "<b title=\"<p>x</p>\">y</b><p>",
      "<b title='</p>'><span class=\"k\">",
      "<object><p>x</p><object></p></object></p></object><p>z</p>",
      "<a><p>x</p></a></a>",
      "<a><em>x</a></em></a>",
      "<span><span class=\"k\">k</span></span></span>",
      "&am<p>p; &amp<em>; &lt;</em>&#39<p>",
      "<p>it's \"x\" &quot;&amp;&gt;</p>",
      "<p\r\n></p>\r\n<p>\r",
      " \t<p>",
      "</p",
      "<p>x</",
  };
  for (std::string_view fragment : kFragments) {
    const std::string whole = Sanitize(policy(), fragment);
    for (std::size_t i = 0; i <= fragment.size(); ++i) {
      for (std::size_t j = i; j <= fragment.size(); j += 3) {
        std::string out, pending;
        StreamingSanitizer sanitizer(policy(), out, &trusted);
        pending.append(fragment.substr(0, i));
        sanitizer.Feed(pending);
        pending.append(fragment.substr(i, j - i));
        sanitizer.Feed(pending);
        pending.append(fragment.substr(j));
        sanitizer.Finish(pending);
        ASSERT_EQ(out, whole) << "cuts at " << i << ", " << j << " of: " << fragment;
      }
    }
  }
}

// A piece comes out as the walk over the whole fragment writes it, as long
// as nothing after it could change that; otherwise the writer is told to
// sanitize the whole fragment, now and for every later piece.
TEST(PieceSanitizer, AppendsWhatRestsAndRefusesTheRest) {
  const TrustedTags trusted(policy(), markdown::OwnTags());
  const struct {
    std::string_view piece;
    bool rests;
    std::string_view written;
  } cases[] = {
      {"<b>", true, "<b>"},
      {"<!-- toc -->", true, ""},
      {"<a href=\"https://example.com/\">", true,
       "<a href=\"https://example.com/\" rel=\"nofollow\">"},
      {"&copy;", true, "\xC2\xA9"},
      {"<div>\nx &amp y\n</div>", true, "<div>\nx &amp; y\n</div>"},
      {"a &amp", false, ""},      // the reference could run on
      {"a <", false, ""},         // the "<" could begin a tag
      {"<!-- open", false, ""},   // a comment not closed
      {"<script>", false, ""},    // dropped content goes on
      {"<textarea>", false, ""},  // raw text goes on
  };
  for (const auto& c : cases) {
    PieceSanitizer pieces(policy(), &trusted);
    std::string out = "before";
    EXPECT_EQ(pieces.Append(c.piece, out), c.rests) << c.piece;
    EXPECT_EQ(pieces.WaitingFor(), "") << c.piece;
    if (c.rests) {
      EXPECT_EQ(out, "before" + std::string(c.written)) << c.piece;
      EXPECT_EQ(out, Sanitize(policy(), "before" + std::string(c.piece))) << c.piece;
    } else {
      // Once refused, always refused.
      EXPECT_FALSE(pieces.Append("<b>", out)) << c.piece;
    }
  }
}

// A start tag removed for want of attributes leaves the walk waiting for its
// end tag, which the walk removes too, in a later piece or the same one.
TEST(PieceSanitizer, ARemovedStartTagWaitsForItsEndTag) {
  const TrustedTags trusted(policy(), markdown::OwnTags());
  PieceSanitizer pieces(policy(), &trusted);
  std::string out;
  ASSERT_TRUE(pieces.Append("<a href=\"javascript:alert(1)\">", out));
  EXPECT_EQ(out, "");
  EXPECT_EQ(pieces.WaitingFor(), "a");
  ASSERT_TRUE(pieces.Append("<a>", out));  // another, inside it
  ASSERT_TRUE(pieces.Append("</a>", out));
  EXPECT_EQ(pieces.WaitingFor(), "a");
  ASSERT_TRUE(pieces.Append("<b></a></b>", out));
  EXPECT_EQ(pieces.WaitingFor(), "");
  EXPECT_EQ(out, "<b></b>");
  EXPECT_EQ(out, Sanitize(policy(), "<a href=\"javascript:alert(1)\"><a></a><b></a></b>"));
}

}  // namespace
}  // namespace inkfold::html
