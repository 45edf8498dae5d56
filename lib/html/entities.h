#pragma once
// The HTML named character reference table: 2,231 names, among them the
// legacy names that may stand without ";". The table is a sorted constant
// array (about 2,231 * 24 bytes plus the names); a lookup is a binary search,
// at most 12 comparisons of names of up to 32 bytes.

#include <cstddef>
#include <string_view>

namespace inkfold::html {

struct Entity {
  std::string_view name;  // without "&"; ends in ";" unless a legacy name
  char32_t first;
  char32_t second;  // 0 when the reference stands for one code point
};

// The entry whose name is exactly `name` (without "&"), or null.
const Entity* FindEntity(std::string_view name);

// Number of entries in the table.
std::size_t EntityCount();

}  // namespace inkfold::html
