#pragma once

#include <string>

#include "lib/net/http.h"

namespace inkfold::page {

// The client address for messages and log lines: the first public address in
// X-Forwarded-For, else X-Real-Ip as received, else the connection's host
// (IPv6 without brackets). May be empty. Never used for a decision.
std::string ClientAddress(const net::Request& request);

}  // namespace inkfold::page
