// Placeholder until the page service lands: the connection's host.
#include "page/client_address.h"

namespace inkfold::page {

std::string ClientAddress(const net::Request& request) {
  const std::string& a = request.remote_address;
  const auto colon = a.rfind(':');
  if (colon == std::string::npos) return a;
  std::string host = a.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host;
}

}  // namespace inkfold::page
