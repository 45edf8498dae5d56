#pragma once
// A file compiled into the executable by cmake/embed_file.cmake.

#include <cstdint>
#include <string_view>

namespace inkfold::assets {

struct EmbeddedFile {
  std::string_view bytes;     // valid for the life of the process
  std::int64_t mod_time = 0;  // seconds since the Unix epoch, fixed at build time
  // SHA-256 of `bytes`, and of the content `mod_time` was recorded for; they
  // differ when the file changed without its time being moved (lowercase hex).
  std::string_view sha256;
  std::string_view mod_time_sha256;
};

namespace detail {
// assets/gfm.css, generated into the build tree.
extern const EmbeddedFile kGfmCss;
}  // namespace detail

}  // namespace inkfold::assets
