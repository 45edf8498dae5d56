/*
 * Decides which request paths are rendered, by a full match against one RE2 pattern compiled once
 * and kept.
 */
#include "page/path_pattern.h"

namespace inkfold::page {

const re2::RE2& PathPattern() {
  static const re2::RE2* pattern =
      new re2::RE2(R"(^/([/,.:，。：_\-a-zA-Z0-9\x{4e00}-\x{9fa5}]+)\.(md|markdown)$)");
  return *pattern;
}

bool MatchesPathPattern(std::string_view path) {
  return re2::RE2::FullMatch(re2::StringPiece(path.data(), path.size()), PathPattern());
}

}  // namespace inkfold::page
