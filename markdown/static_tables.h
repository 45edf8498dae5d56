#pragma once
// The parser's fixed tables, built once (on first use, or up front through
// PrepareTables) and only read afterwards, so any number of threads may
// convert at once.

#include <re2/re2.h>

#include <string_view>

#include "lib/html/sanitizer.h"

namespace inkfold::markdown::detail {

// Index of `name` among the 38 block tag names (spelled exactly so), or -1.
int BlockTagIndex(std::string_view name);

// A raw anchor written around a bare URL: an "a" tag whose href is an http,
// https, ftp or root-relative URL, an optional title, and such a URL as its
// text. Matched at the start of the input.
const RE2& RawAnchorPattern();

// "&" plus 2 to 5 lower-case letters plus ";": kept as written in autolinks.
const RE2& EntityRunPattern();

// The renderers' own tags (OwnTags) that the sanitizer copies as they stand,
// and whether that is every one of them, so that the renderers may write the
// sanitized page themselves.
//
// Built on first use without walking each tag through the policy: both are
// fixed tables, so that the policy writes every own tag unchanged is a fact
// about the program, which its tests and its fuzz target check. Building
// costs some tens of microseconds, where the walk compiles the patterns of
// the tags' attributes (about 1 ms). PrepareTables checks it again with the
// full walk; should a tag fail there, the set from then on holds only the
// tags that pass, `all` is false, and conversions sanitize what they render.
struct OwnTagTrust {
  html::TrustedTags tags;
  bool all = false;
};
const OwnTagTrust& OwnTrust();

}  // namespace inkfold::markdown::detail
