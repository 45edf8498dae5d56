// Placeholder until the asset route lands.
#include "assets/assets_handler.h"

#include "lib/net/error_reply.h"

namespace inkfold::assets {

net::Handler AssetsHandler() {
  return [](const net::Request&, net::Response& response) -> boost::asio::awaitable<void> {
    net::ErrorReply(response, "404 page not found", 404);
    co_return;
  };
}

}  // namespace inkfold::assets
