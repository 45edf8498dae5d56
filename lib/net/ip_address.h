#pragma once
// IP addresses and address ranges, for rules that look at an address: which
// hosts skip the proxy, which forwarded addresses are private.

#include <array>
#include <optional>
#include <string_view>

namespace inkfold::net {

// An IP address in 16 bytes: an IPv6 address as it is, an IPv4 address as
// its v4-mapped IPv6 form (::ffff:a.b.c.d), so that either text of one IPv4
// address gives the same value.
struct IpAddress {
  std::array<unsigned char, 16> bytes{};

  bool IsV4() const;        // an IPv4 (v4-mapped) address
  bool IsLoopback() const;  // in 127.0.0.0/8, or ::1
  bool operator==(const IpAddress&) const = default;
};

// Whether a zone index ("fe80::1%eth0", RFC 4007 section 11) may follow an
// IPv6 address.
enum class ZoneIndex { kRefused, kAllowed };

// Parses an IPv4 address in dotted-decimal form (four decimal parts, no
// leading zeros) or an IPv6 address in any form of RFC 4291 section 2.2;
// no brackets, no port. A NUL byte ends the text. With ZoneIndex::kAllowed
// any text after a "%" is taken as a zone and dropped; with kRefused a "%"
// fails, and so does a text longer than 45 bytes.
std::optional<IpAddress> ParseIpAddress(std::string_view text,
                                        ZoneIndex zone = ZoneIndex::kRefused);

// The addresses whose first `prefix_bits` bits are those of `network`.
struct IpRange {
  IpAddress network;
  int prefix_bits = 128;  // 0 to 128

  bool Contains(const IpAddress& address) const;
};

// Parses "address/bits" (CIDR notation, RFC 4632 section 3.1): the address
// as ParseIpAddress reads it, then the prefix length in decimal. For an
// address in dotted IPv4 form that is 0 to 32 bits, counted after the 96 of
// the v4-mapped prefix, so the range holds IPv4 addresses only; for one in
// IPv6 form it is 0 to 128 bits of the whole ("::ffff:0:0/96" holds every
// IPv4 address). Host bits set in the address are ignored ("127.0.0.1/8" is
// 127.0.0.0/8).
std::optional<IpRange> ParseIpRange(std::string_view text, ZoneIndex zone = ZoneIndex::kRefused);

}  // namespace inkfold::net
