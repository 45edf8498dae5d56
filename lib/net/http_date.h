#pragma once
// HTTP-dates (RFC 7231 section 7.1.1.1): the IMF-fixdate that replies carry
// in Date and Last-Modified, and the three forms a recipient must accept.

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace inkfold::net {

using HttpTime = std::chrono::system_clock::time_point;

// Appends `when` as an IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT";
// sub-second parts are dropped. Allocates nothing beyond `out`'s growth.
void AppendHttpDate(std::string& out, HttpTime when);
void AppendHttpDate(std::string& out, std::time_t when);

// The IMF-fixdate of `time`, as AppendHttpDate writes it.
std::string FormatHttpDate(HttpTime time);

// Parses any of the three HTTP-date forms: IMF-fixdate, the obsolete RFC 850
// form ("Sunday, 06-Nov-94 08:49:37 GMT") and asctime ("Sun Nov  6 08:49:37
// 1994"). Names are case-sensitive; nothing may precede or follow the date.
std::optional<HttpTime> ParseHttpDate(std::string_view text);

}  // namespace inkfold::net
