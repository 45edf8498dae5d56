#include "lib/text/byte_scan.h"

#include <gtest/gtest.h>

#include <string>

namespace inkfold::text {
namespace {

// Every position of the sought byte, every start and every length up to 40
// bytes, so that the 16- and 8-byte blocks and the byte-wise tail all meet
// it, and bytes that differ from it by one bit or are not ASCII do not.
TEST(FindFirstOf, AgreesWithAPlainScan) {
  for (std::size_t size = 0; size <= 40; ++size) {
    for (std::size_t hit = 0; hit <= size; ++hit) {
      std::string text(size, 'a');
      for (std::size_t i = 0; i < size; ++i)
        text[i] = "=>\xBC\x80\x01;"[i % 6];  // near '<', '&', NUL
      if (hit < size) text[hit] = (hit % 2) ? '<' : '&';
      for (std::size_t from = 0; from <= size; ++from) {
        const std::size_t expected = text.find_first_of("<&", from) == std::string::npos
                                         ? size
                                         : text.find_first_of("<&", from);
        ASSERT_EQ((FindFirstOf<'<', '&'>(text, from)), expected)
            << size << " " << hit << " " << from;
      }
    }
  }
  // A sought NUL, with the text cut out of a longer one: nothing past its
  // end is read as a hit, nor before the start.
  for (std::size_t size = 0; size <= 40; ++size) {
    const std::string longer =
        std::string(8, '\0') + std::string(size, 'x') + std::string(24, '\0');
    const std::string_view text = std::string_view(longer).substr(8, size);
    for (std::size_t from = 0; from <= size; ++from)
      ASSERT_EQ((FindFirstOf<'\0', '<'>(text, from)), size) << size << " " << from;
  }
  EXPECT_EQ((FindFirstOf<'\0'>(std::string_view("ab\0c", 4))), 2u);
  EXPECT_EQ((FindFirstOf<'\0'>("abc")), 3u);
}

}  // namespace
}  // namespace inkfold::text
