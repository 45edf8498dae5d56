/*
 * Picks one client address per request, for text that people read. ClientAddress takes the first
 * parsable, non-private entry of X-Forwarded-For, then falls back on X-Real-Ip; the connection's
 * own address counts only when both headers are empty. The range table behind the private test is
 * built once and shared by later calls.
 */
#include "page/client_address.h"

#include <optional>
#include <vector>

#include "lib/net/ip_address.h"
#include "lib/text/ascii.h"

namespace inkfold::page {
namespace {

// The private ranges as written; "127.0.0.1/8" means all of 127.0.0.0/8.
constexpr std::string_view kPrivateRanges[] = {
    "127.0.0.1/8",    "10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16",
    "169.254.0.0/16", "::1/128",    "fc00::/7",      "fe80::/10",
};

const std::vector<net::IpRange>& privateRanges() {
  static const std::vector<net::IpRange>* ranges = [] {
    auto* table = new std::vector<net::IpRange>;
    // The dereference relies on each literal above parsing as a range.
    for (std::string_view text : kPrivateRanges) table->push_back(*net::ParseIpRange(text));
    return table;
  }();
  return *ranges;
}

std::string_view firstValue(const net::Request& request, std::string_view name) {
  const auto it = request.headers.find(boost::beast::string_view(name.data(), name.size()));
  if (it == request.headers.end()) return {};
  return std::string_view(it->value().data(), it->value().size());
}

// The host of "host:port" ("[v6]:port"); empty when it does not split.
std::string hostOf(std::string_view remote) {
  // "[::1]:80" splits at the last colon and yields "::1"; a bare "::1" leaves ":" as the host and
  // gives an empty result.
  const auto colon = remote.rfind(':');
  std::string_view host = remote.substr(0, colon);
  if (!host.empty() && host.front() == '[') {
    if (host.back() != ']') return {};
    host = host.substr(1, host.size() - 2);
    if (host.find_first_of("[]") != std::string_view::npos) return {};
  } else if (host.find_first_of(":[]") != std::string_view::npos) {
    return {};
  }
  return std::string(host);
}

}  // namespace

void InitPrivateRanges() { privateRanges(); }

bool IsPrivateAddress(std::string_view text, bool& is_address) {
  const std::optional<net::IpAddress> address = net::ParseIpAddress(text);
  is_address = address.has_value();
  if (!is_address) return false;
  for (const net::IpRange& range : privateRanges()) {
    if (range.Contains(*address)) return true;
  }
  return false;
}

std::string ClientAddress(const net::Request& request) {
  const std::string_view real_ip = firstValue(request, "X-Real-Ip");
  const std::string_view forwarded = firstValue(request, "X-Forwarded-For");
  if (real_ip.empty() && forwarded.empty()) {
    const std::string& remote = request.remote_address;
    if (remote.find(':') == std::string::npos) return remote;
    return hostOf(remote);
  }
  std::size_t start = 0;
  // "<=" lets an empty last entry be looked at, and the step past the end stops the loop: for
  // "a,b" start goes 0, 2, 4.
  while (start <= forwarded.size()) {
    const auto comma = std::min(forwarded.find(',', start), forwarded.size());
    const std::string_view piece =
        text::Trim(forwarded.substr(start, comma - start), text::kCSpace);
    bool is_address = false;
    // The call must come first: it sets is_address, and a false result alone could also mean text
    // that is no address.
    if (!IsPrivateAddress(piece, is_address) && is_address) return std::string(piece);
    start = comma + 1;
  }
  return std::string(real_ip);
}

}  // namespace inkfold::page
