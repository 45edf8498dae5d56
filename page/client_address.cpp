#include "page/client_address.h"

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lib/text/ascii.h"

namespace inkfold::page {
namespace {

// The private ranges as written; "127.0.0.1/8" means all of 127.0.0.0/8.
constexpr std::string_view kPrivateRanges[] = {
    "127.0.0.1/8",    "10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16",
    "169.254.0.0/16", "::1/128",    "fc00::/7",      "fe80::/10",
};

struct Address {
  std::array<std::uint8_t, 16> bytes{};
  bool v4 = false;  // only the first four bytes count
};

bool parseAddress(std::string_view text, Address& address) {
  if (text.empty() || text.size() > 45) return false;
  char buffer[46];
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  if (inet_pton(AF_INET, buffer, address.bytes.data()) == 1) {
    address.v4 = true;
    return true;
  }
  if (inet_pton(AF_INET6, buffer, address.bytes.data()) != 1) return false;
  static constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(address.bytes.data(), kMappedPrefix, 12) == 0) {
    std::memmove(address.bytes.data(), address.bytes.data() + 12, 4);
    std::memset(address.bytes.data() + 4, 0, 12);
    address.v4 = true;
  }
  return true;
}

struct Range {
  Address network;
  int prefix_bits = 0;
};

const std::vector<Range>& privateRanges() {
  static const std::vector<Range>* ranges = [] {
    auto* table = new std::vector<Range>;
    for (std::string_view text : kPrivateRanges) {
      const auto slash = text.find('/');
      Range range;
      parseAddress(text.substr(0, slash), range.network);
      range.prefix_bits = std::stoi(std::string(text.substr(slash + 1)));
      table->push_back(range);
    }
    return table;
  }();
  return *ranges;
}

bool inRange(const Address& address, const Range& range) {
  if (address.v4 != range.network.v4) return false;
  int bits = range.prefix_bits;
  for (std::size_t i = 0; bits > 0; ++i, bits -= 8) {
    const std::uint8_t mask = bits >= 8 ? 0xff : static_cast<std::uint8_t>(0xff << (8 - bits));
    if ((address.bytes[i] & mask) != (range.network.bytes[i] & mask)) return false;
  }
  return true;
}

std::string_view firstValue(const net::Request& request, std::string_view name) {
  const auto it = request.headers.find(boost::beast::string_view(name.data(), name.size()));
  if (it == request.headers.end()) return {};
  return std::string_view(it->value().data(), it->value().size());
}

// The host of "host:port" ("[v6]:port"); empty when it does not split.
std::string hostOf(std::string_view remote) {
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
  Address address;
  is_address = parseAddress(text, address);
  if (!is_address) return false;
  for (const Range& range : privateRanges()) {
    if (inRange(address, range)) return true;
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
  while (start <= forwarded.size()) {
    const auto comma = std::min(forwarded.find(',', start), forwarded.size());
    const std::string_view piece = text::Trim(forwarded.substr(start, comma - start), text::kCSpace);
    bool is_address = false;
    if (!IsPrivateAddress(piece, is_address) && is_address) return std::string(piece);
    start = comma + 1;
  }
  return std::string(real_ip);
}

}  // namespace inkfold::page
