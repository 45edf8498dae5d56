#pragma once
// The pattern every rendered path must match: "/", then one or more of
// "/ , . : ， 。 ： _ -", ASCII letters and digits and the ideographs U+4E00
// to U+9FA5, then ".md" or ".markdown" at the very end. Case-sensitive, on
// code points of the UTF-8 path; bytes that are not UTF-8 never match.

#include <re2/re2.h>

#include <string_view>

namespace inkfold::page {

// The compiled pattern; built on first use (start-up calls it first), never
// destroyed, safe for concurrent matching.
const re2::RE2& PathPattern();

bool MatchesPathPattern(std::string_view path);

}  // namespace inkfold::page
