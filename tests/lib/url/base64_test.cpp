#include "lib/url/base64.h"

#include <gtest/gtest.h>

namespace inkfold::url {
namespace {

TEST(Base64, DecodesRfc4648TestVectors) {
  // RFC 4648 section 10.
  const std::pair<std::string_view, std::string_view> kVectors[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"},
      {"Zm9vYmE=", "fooba"},
      {"Zm9vYmFy", "foobar"},
      {"+/+/", "\xFB\xFF\xBF"},
  };
  for (const auto& [encoded, decoded] : kVectors) {
    std::string out;
    ASSERT_TRUE(DecodeBase64(encoded, out)) << encoded;
    EXPECT_EQ(out, decoded);
    EXPECT_TRUE(IsBase64(encoded));
  }
}

TEST(Base64, RefusesAnythingElse) {
  for (std::string_view bad : {"Zg", "Zg=", "Zm9", "Z===", "====", "Zg==Zg==", "Zm=v", "Zm9v\n",
                               "Zm 9v", "Zm9-", "Zm9_", "Zm9v=", "Zm9vYg=\x01"}) {
    EXPECT_FALSE(IsBase64(bad)) << bad;
  }
  EXPECT_TRUE(IsBase64("Zh=="));  // non-zero bits beside the padding are accepted
}

}  // namespace
}  // namespace inkfold::url
