#pragma once
// The parser's fixed tables, built once (on first use, or up front through
// PrepareTables) and only read afterwards, so any number of threads may
// convert at once.

#include <re2/re2.h>

#include <cstddef>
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

// The renderers' own tags that the output policy writes as they stand: the
// sanitizer copies them without reading them again. Building the set checks
// each tag against the policy, which compiles the patterns of their
// attributes (about 2 ms).
const html::TrustedTags& OwnTrustedTags();
// The set for converting a document of `size` bytes: the set once built;
// before that, null for a document too small to repay building it (what it
// saves is about 50 instructions a byte), which then converts without it to
// the same bytes.
const html::TrustedTags* OwnTrustedTagsFor(std::size_t size);
// Whether every one of the renderers' own tags passed into the set, so that
// they may write the sanitized fragment themselves. Builds the set.
bool OwnTagsAllTrusted();

}  // namespace inkfold::markdown::detail
