#pragma once

#include <string>
#include <string_view>

#include "lib/net/http.h"

namespace inkfold::page {

// The client address for messages and log lines: the first public address in
// X-Forwarded-For, else X-Real-Ip as received, else the connection's host
// (IPv6 without brackets). May be empty. Never used for a decision.
std::string ClientAddress(const net::Request& request);

// Whether `text` is an IPv4 (dotted) or IPv6 address, without port or zone,
// lying in one of the private ranges: 127.0.0.0/8, 10.0.0.0/8,
// 172.16.0.0/12, 192.168.0.0/16, 169.254.0.0/16, ::1/128, fc00::/7,
// fe80::/10. An IPv4-mapped IPv6 address is judged as its IPv4 address.
// Sets `is_address` to whether `text` parsed as an address at all.
bool IsPrivateAddress(std::string_view text, bool& is_address);

// Builds the private range table; start-up calls it before serving.
void InitPrivateRanges();

}  // namespace inkfold::page
