#pragma once
// A file compiled into the executable by cmake/embed_file.cmake.

#include <cstdint>
#include <string_view>

namespace inkfold::assets {

struct EmbeddedFile {
  std::string_view bytes;      // valid for the life of the process
  std::int64_t mod_time = 0;   // seconds since the Unix epoch, fixed at build time
};

namespace detail {
// assets/gfm.css, generated into the build tree.
extern const EmbeddedFile kGfmCss;
}  // namespace detail

}  // namespace inkfold::assets
