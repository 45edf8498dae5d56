/*
 * Turns address text into a 16-byte value with inet_pton and compares such values by their leading
 * bits. IPv4 text is stored behind the v4-mapped prefix, so the loopback test, equality and the
 * range test all work on one layout. ParseIpRange splits at the slash, leaves the left part to
 * ParseIpAddress and moves an IPv4 prefix length past the mapped 96 bits.
 */
#include "lib/net/ip_address.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

namespace inkfold::net {
namespace {

constexpr unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// The longest IPv6 text: eight groups, or six and a dotted IPv4 address.
constexpr std::size_t kMaxAddressText = 45;
// How long the address before a zone index may be.
constexpr std::size_t kMaxZonedAddressText = 256;

// Callers must keep `text` within kMaxZonedAddressText bytes, since the copy checks nothing; the
// extra byte holds the terminator inet_pton needs.
bool parseWithFamily(int family, std::string_view text, IpAddress& out) {
  char buffer[kMaxZonedAddressText + 1];
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  if (family == AF_INET6) return inet_pton(AF_INET6, buffer, out.bytes.data()) == 1;
  out.bytes = {};
  std::memcpy(out.bytes.data(), kMappedPrefix, 12);
  return inet_pton(AF_INET, buffer, out.bytes.data() + 12) == 1;
}

}  // namespace

bool IpAddress::IsV4() const { return std::memcmp(bytes.data(), kMappedPrefix, 12) == 0; }

bool IpAddress::IsLoopback() const {
  if (IsV4()) return bytes[12] == 127;
  for (int i = 0; i < 15; ++i) {
    if (bytes[i] != 0) return false;
  }
  return bytes[15] == 1;
}

std::optional<IpAddress> ParseIpAddress(std::string_view text, ZoneIndex zone) {
  if (zone == ZoneIndex::kRefused && (text.empty() || text.size() > kMaxAddressText)) return {};
  text = text.substr(0, text.find('\0'));
  IpAddress address;
  if (zone == ZoneIndex::kAllowed) {
    if (const std::size_t percent = text.find('%'); percent != std::string_view::npos) {
      if (percent > kMaxZonedAddressText) return {};
      if (!parseWithFamily(AF_INET6, text.substr(0, percent), address)) return {};
      return address;
    }
  }
  if (text.size() > kMaxZonedAddressText) return {};
  // A failed IPv4 attempt leaves the mapped prefix in `address`, but a successful IPv6 parse
  // overwrites all 16 bytes.
  if (parseWithFamily(AF_INET, text, address) || parseWithFamily(AF_INET6, text, address))
    return address;
  return {};
}

bool IpRange::Contains(const IpAddress& address) const {
  const int whole = prefix_bits / 8;
  if (std::memcmp(address.bytes.data(), network.bytes.data(), whole) != 0) return false;
  const int rest = prefix_bits % 8;
  // Whole-byte prefixes end here, which also keeps a 128-bit prefix from reading bytes[16].
  if (rest == 0) return true;
  const auto mask = static_cast<unsigned char>(0xff << (8 - rest));
  return (address.bytes[whole] & mask) == (network.bytes[whole] & mask);
}

std::optional<IpRange> ParseIpRange(std::string_view text, ZoneIndex zone) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return {};
  const std::optional<IpAddress> network = ParseIpAddress(text.substr(0, slash), zone);
  const std::string_view digits = text.substr(slash + 1);
  int bits = -1;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), bits);
  if (!network || digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
    return {};
  // The family is the one the address is written in.
  const bool v4 = text.substr(0, slash).find(':') == std::string_view::npos;
  // from_chars accepts a minus sign, so the lower bound is needed too.
  if (bits < 0 || bits > (v4 ? 32 : 128)) return {};
  return IpRange{*network, v4 ? bits + 96 : bits};
}

}  // namespace inkfold::net
