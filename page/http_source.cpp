// Placeholder until the data-server source lands.
#include "page/http_source.h"

namespace inkfold::page {

boost::asio::awaitable<Result<std::string>> GetHttpFile(net::Response&, const net::Request&,
                                                        std::string_view) {
  co_return Error("data-server mode is not available yet");
}

}  // namespace inkfold::page
