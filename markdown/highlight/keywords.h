#pragma once
// The keyword table of the generic highlighter: words of many languages,
// matched exactly and with case.

#include <array>
#include <cstddef>
#include <string_view>

namespace inkfold::highlight::detail {

inline constexpr std::size_t kGenericKeywordCount = 173;

// True when `word` is one of the table's words; one hash probe.
bool IsGenericKeyword(std::string_view word);

// The table's words as listed, and the number of distinct words the set
// holds (equal to kGenericKeywordCount unless the list repeats a word).
const std::array<std::string_view, kGenericKeywordCount>& GenericKeywords();
std::size_t GenericKeywordSetSize();

}  // namespace inkfold::highlight::detail
