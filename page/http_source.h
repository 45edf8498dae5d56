#pragma once
// The data-server content source.

#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/net/http.h"

namespace inkfold::page {

// Fetches the document for `request` from `dataserver` (the option value).
// On a failed exchange or a status other than 200 it has already sent the
// error reply (status 500) on `response` before it reports the failure.
boost::asio::awaitable<Result<std::string>> GetHttpFile(net::Response& response,
                                                        const net::Request& request,
                                                        std::string_view dataserver);

}  // namespace inkfold::page
