#pragma once
// The local content source: documents read from the root directory.

#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/net/http.h"

namespace inkfold::page {

// `path` with every ".." removed in one pass from left to right, without
// overlaps: a run of n dots keeps n mod 2 of them.
std::string RemoveDotDot(std::string_view path);

// Reads `root` followed directly by the request path with ".." removed, and
// logs the read at Info level. Fails, with the whole message as text, on an
// extension other than ".md" or ".markdown" or when the file cannot be read
// (the read error is kept as the cause). Never writes to a response.
Result<std::string> GetLocalFile(const net::Request& request, std::string_view root);

}  // namespace inkfold::page
