// URI reference parsing and normalisation (RFC 3986).
#include "lib/url/url.h"

#include <algorithm>
#include <array>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "lib/text/ascii.h"
#include "lib/url/percent.h"

namespace inkfold::url {
namespace {

// Section 3.1: scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ).
constexpr ByteSet kSchemeChar = AlphanumericPlus("+-.");
// Section 3.2.1: userinfo = *( unreserved / pct-encoded / sub-delims / ":" ),
// with "@" accepted as well (the last "@" ends the user information).
constexpr ByteSet kUserinfoChar = AlphanumericPlus("-._~!$%&'()*+,;=:@");
// Section 3.2.2 (reg-name, IP-literal) and 3.2.3 (port): the ASCII bytes a
// host may hold besides percent escapes; "<", ">" and '"' are tolerated.
constexpr ByteSet kHostChar = AlphanumericPlus("-._~!$&'()*+,;=:[]<>\"");
// Section 3.3: a path made only of these bytes is written as it stands.
constexpr ByteSet kPathVerbatim = AlphanumericPlus("%-._~!$&'()*+,;=:@[]/");

// Bytes left as they are when re-encoding each component.
constexpr ByteSet kUserinfoKeep = AlphanumericPlus("-._~$&+,;=");
constexpr ByteSet kHostKeep = kHostChar;
constexpr ByteSet kPathKeep = AlphanumericPlus("-._~$&+,/:;=@");
constexpr ByteSet kFragmentKeep = AlphanumericPlus("-._~$&+,/:;=?@!()*");

constexpr bool in(const ByteSet& set, char c) { return set[static_cast<unsigned char>(c)]; }

// Section 2.1: every "%" begins pct-encoded = "%" HEXDIG HEXDIG.
bool validEscapes(std::string_view s) {
  for (std::size_t i = s.find('%'); i != std::string_view::npos; i = s.find('%', i + 3)) {
    if (i + 2 >= s.size() || text::HexValue(s[i + 1]) < 0 || text::HexValue(s[i + 2]) < 0)
      return false;
  }
  return true;
}

// Whether `s` holds a byte below 0x20 or 0x7F (DEL), sixteen bytes at a time.
bool hasControlByte(std::string_view s) {
  const char* const p = s.data();
  const std::size_t n = s.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i below = _mm_set1_epi8(0x1F);
  const __m128i del = _mm_set1_epi8(0x7F);
  for (; i + 16 <= n; i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // (An unsigned byte b <= 0x1F exactly when max(b, 0x1F) is 0x1F.)
    const __m128i hits =
        _mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(block, below), below), _mm_cmpeq_epi8(block, del));
    if (_mm_movemask_epi8(hits) != 0) return true;
  }
#endif
  for (; i < n; ++i) {
    const auto b = static_cast<unsigned char>(p[i]);
    if (b < 0x20 || b == 0x7F) return true;
  }
  return false;
}

// Section 3.2.3: port = *DIGIT, after the last ":" of the host.
bool validOptionalPort(std::string_view colon_port) {
  if (colon_port.empty()) return true;
  if (colon_port[0] != ':') return false;
  for (char c : colon_port.substr(1))
    if (c < '0' || c > '9') return false;
  return true;
}

// Section 3.2.2: the host, with its port.
bool validHost(std::string_view host) {
  std::string_view colon_port;
  if (!host.empty() && host[0] == '[') {
    const std::size_t close = host.rfind(']');
    if (close == std::string_view::npos) return false;
    colon_port = host.substr(close + 1);
  } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    colon_port = host.substr(colon);
  }
  if (!validOptionalPort(colon_port)) return false;
  for (std::size_t i = 0; i < host.size(); ++i) {
    const char c = host[i];
    if (c == '%') {
      // An escape may stand only for a non-ASCII byte, or be "%25".
      if (i + 2 >= host.size() || text::HexValue(host[i + 1]) < 0 ||
          text::HexValue(host[i + 2]) < 0)
        return false;
      if (text::HexValue(host[i + 1]) < 8 && host.substr(i, 3) != "%25") return false;
      i += 2;
    } else if (static_cast<unsigned char>(c) < 0x80 && !in(kHostChar, c)) {
      return false;
    }
  }
  return true;
}

bool validUserinfo(std::string_view userinfo) {
  for (char c : userinfo)
    if (!in(kUserinfoChar, c)) return false;
  return validEscapes(userinfo);
}

// Section 2.1 and 2.4: decodes the escapes of `s` (already validated) and
// percent-encodes every byte outside `keep`, hexadecimal digits in upper case.
// Runs of kept bytes are appended whole ("%" is in no set that is kept).
void appendReencoded(std::string_view s, const ByteSet& keep, std::string& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < s.size(); ++i) {
    const std::size_t run = i;
    while (i < s.size() && s[i] != '%' && keep[static_cast<unsigned char>(s[i])]) ++i;
    out.append(s.data() + run, i - run);
    if (i == s.size()) break;
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b == '%' && i + 2 < s.size() && text::HexValue(s[i + 1]) >= 0 &&
        text::HexValue(s[i + 2]) >= 0) {
      b = static_cast<unsigned char>(text::HexValue(s[i + 1]) * 16 + text::HexValue(s[i + 2]));
      i += 2;
    }
    if (keep[b]) {
      out.push_back(static_cast<char>(b));
    } else {
      const char escape[3] = {'%', kHex[b >> 4], kHex[b & 0xF]};
      out.append(escape, 3);
    }
  }
}

}  // namespace

bool ParseReference(std::string_view text, Reference& out) {
  out = Reference{};
  if (hasControlByte(text)) return false;
  std::string_view rest = text;

  // Section 3.5: the fragment is everything after the first "#".
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    out.fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
    if (!validEscapes(out.fragment)) return false;
  }

  // Section 3.1: a scheme is a letter, then scheme characters, then ":".
  if (!rest.empty() && rest[0] == ':') return false;
  if (!rest.empty() && ((rest[0] >= 'a' && rest[0] <= 'z') || (rest[0] >= 'A' && rest[0] <= 'Z'))) {
    std::size_t i = 1;
    while (i < rest.size() && in(kSchemeChar, rest[i])) ++i;
    if (i < rest.size() && rest[i] == ':') {
      out.scheme.reserve(i);
      for (char c : rest.substr(0, i))
        out.scheme.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
      rest = rest.substr(i + 1);
    }
  }

  // Section 3.4: the query runs from the first "?" to the fragment.
  if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
    out.has_query = true;
    out.query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }

  if (!rest.starts_with('/')) {
    if (!out.scheme.empty()) {
      out.has_opaque = true;
      out.opaque = rest;
      return true;
    }
    // Section 4.2: the first segment of a relative-path reference cannot
    // hold ":", or it would read as a scheme.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) return false;
  }

  // Section 3.2: "//" begins an authority (without a scheme, "///" begins a path).
  if (rest.starts_with("//") && (!out.scheme.empty() || !rest.starts_with("///"))) {
    out.has_authority = true;
    std::string_view authority = rest.substr(2);
    const std::size_t slash = authority.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
    authority = authority.substr(0, slash);
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      out.has_userinfo = true;
      out.userinfo = authority.substr(0, at);
      if (!validUserinfo(out.userinfo)) return false;
      authority = authority.substr(at + 1);
    }
    out.host = authority;
    if (!validHost(out.host)) return false;
  }

  // Section 3.3: the path.
  out.path = rest;
  return validEscapes(out.path);
}

void AppendNormalized(const Reference& ref, std::string& out) {
  const std::size_t begin = out.size();
  if (!ref.scheme.empty()) out.append(ref.scheme).push_back(':');
  if (ref.has_opaque) {
    out.append(ref.opaque);
  } else {
    if ((!ref.scheme.empty() || !ref.host.empty() || ref.has_userinfo) &&
        (!ref.host.empty() || !ref.path.empty() || ref.has_userinfo)) {
      out.append("//");
    }
    if (ref.has_userinfo) {
      const std::size_t colon = ref.userinfo.find(':');
      appendReencoded(ref.userinfo.substr(0, colon), kUserinfoKeep, out);
      if (colon != std::string_view::npos) {
        out.push_back(':');
        appendReencoded(ref.userinfo.substr(colon + 1), kUserinfoKeep, out);
      }
      out.push_back('@');
    }
    appendReencoded(ref.host, kHostKeep, out);

    if (std::all_of(ref.path.begin(), ref.path.end(),
                    [](char c) { return in(kPathVerbatim, c); })) {
      out.append(ref.path);
    } else {
      const std::size_t path_begin = out.size();
      appendReencoded(ref.path, kPathKeep, out);
      if (path_begin == begin) {
        // Decoding may have made the path a different kind of reference.
        // Section 4.2: a first segment holding ":" would read as a scheme
        // ("javascript%3A..."), so it is preceded by "./". Section 3.3: a
        // path beginning "//" would read as an authority, so it is
        // preceded by "/.".
        const std::string_view path = std::string_view(out).substr(path_begin);
        if (path.starts_with("//")) {
          out.insert(path_begin, "/.");
        } else if (path.substr(0, path.find('/')).find(':') != std::string_view::npos) {
          out.insert(path_begin, "./");
        }
      }
    }
  }
  if (ref.has_query) out.append("?").append(ref.query);
  if (!ref.fragment.empty()) {
    out.push_back('#');
    appendReencoded(ref.fragment, kFragmentKeep, out);
  }
}

namespace {

// The bytes of a host that ParsePlainReference() takes: unreserved ones,
// which validHost() accepts and normalising keeps.
constexpr ByteSet kPlainHostChar = AlphanumericPlus("-._~");
// The bytes of a query: anything printable and not a space; it is kept as
// written.
constexpr ByteSet kQueryChar = [] {
  ByteSet set{};
  for (int c = 0x21; c < 0x7F; ++c) set[static_cast<std::size_t>(c)] = true;
  set['#'] = false;
  return set;
}();

constexpr bool isHex(char c) { return text::HexValue(c) >= 0; }

// What a byte is to plainPathEnd().
enum PathByte : std::uint8_t { kPathOther, kPathKept, kPathPercent, kPathEnd };
constexpr std::array<std::uint8_t, 256> kPathBytes = [] {
  std::array<std::uint8_t, 256> t{};
  for (std::size_t c = 0; c < 256; ++c) {
    if (kPathVerbatim[c]) t[c] = kPathKept;
  }
  t['%'] = kPathPercent;
  t['?'] = kPathEnd;
  t['#'] = kPathEnd;
  return t;
}();

// Whether the 16 bytes at `p` are printable ASCII other than `Excluded`.
template <char... Excluded>
bool printableBlock(const char* p) {
#if defined(__SSE2__)
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // (Signed: bytes from 0x80 on are below 0x21.)
  const __m128i ok =
      _mm_and_si128(_mm_cmpgt_epi8(b, _mm_set1_epi8(0x20)), _mm_cmplt_epi8(b, _mm_set1_epi8(0x7F)));
  const __m128i excluded = (_mm_cmpeq_epi8(b, _mm_set1_epi8(Excluded)) | ...);
  return _mm_movemask_epi8(_mm_andnot_si128(excluded, ok)) == 0xFFFF;
#else
  (void)p;
  return false;
#endif
}

// The printable bytes kPathVerbatim leaves out, and "%", which needs a look.
bool plainPathBlock(const char* p) {
  return printableBlock<'"', '#', '<', '>', '?', '\\', '^', '`', '{', '|', '}', '%'>(p);
}

// The end of a path from `i`: the bytes of kPathVerbatim, "%" only before
// two hexadecimal digits; or npos where another byte comes before "?",
// "#" or the end. Sixteen bytes at a time while they need no look.
std::size_t plainPathEnd(std::string_view text, std::size_t i) {
  const std::size_t n = text.size();
  const char* const p = text.data();
  while (i < n) {
    if (i + 16 <= n && plainPathBlock(p + i)) {
      i += 16;
      continue;
    }
    for (const std::size_t stop = std::min(n, i + 16); i < stop;) {
      const std::uint8_t kind = kPathBytes[static_cast<unsigned char>(p[i])];
      if (kind == kPathKept) {
        ++i;
      } else if (kind == kPathEnd) {
        return i;
      } else if (kind == kPathPercent && i + 2 < n && isHex(p[i + 1]) && isHex(p[i + 2])) {
        i += 3;
      } else {
        return std::string_view::npos;
      }
    }
  }
  return n;
}

// The end of a query from `i`: the first byte that is not in kQueryChar.
std::size_t queryEnd(std::string_view text, std::size_t i) {
  const std::size_t n = text.size();
  const char* const p = text.data();
  while (i + 16 <= n && printableBlock<'#'>(p + i)) i += 16;
  while (i < n && in(kQueryChar, p[i])) ++i;
  return i;
}

}  // namespace

bool ParsePlainReference(std::string_view text, Reference& out) {
  out = Reference{};
  const std::size_t n = text.size();
  if (n == 0) return false;
  std::size_t i = 0;
  if (text[0] >= 'a' && text[0] <= 'z') {
    std::size_t colon = 1;
    // (Scheme characters but upper-case letters, which normalising changes.)
    while (colon < n && in(kSchemeChar, text[colon]) && !(text[colon] >= 'A' && text[colon] <= 'Z'))
      ++colon;
    if (colon < n && text[colon] == ':') {
      // A lower-case scheme, "//" and a host of unreserved bytes with an
      // optional port.
      if (text.substr(colon + 1, 2) != "//") return false;
      out.scheme.assign(text.substr(0, colon));
      out.has_authority = true;
      i = colon + 3;
      const std::size_t host_begin = i;
      while (i < n && in(kPlainHostChar, text[i])) ++i;
      if (i == host_begin) return false;
      if (i < n && text[i] == ':') {
        ++i;
        while (i < n && text[i] >= '0' && text[i] <= '9') ++i;
      }
      if (i < n && text[i] != '/' && text[i] != '?' && text[i] != '#') return false;
      out.host = text.substr(host_begin, i - host_begin);
    }
  }
  if (out.scheme.empty()) {
    // A relative reference: not "//" (an authority), and no ":" in its
    // first segment (it would read as a scheme).
    if (text.starts_with("//")) return false;
    const std::size_t first_segment = text.find_first_of("/?#");
    if (text.substr(0, first_segment).find(':') != std::string_view::npos) return false;
  }
  const std::size_t path_end = plainPathEnd(text, i);
  if (path_end == std::string_view::npos) return false;
  out.path = text.substr(i, path_end - i);
  i = path_end;
  if (i < n && text[i] == '?') {
    const std::size_t query_begin = ++i;
    i = queryEnd(text, i);
    if (i < n && text[i] != '#') return false;
    out.has_query = true;
    out.query = text.substr(query_begin, i - query_begin);
  }
  if (i < n) {
    // "#" and a fragment that normalising keeps: not empty, no escapes.
    const std::size_t fragment_begin = ++i;
    while (i < n && in(kFragmentKeep, text[i])) ++i;
    if (i < n || i == fragment_begin) return false;
    out.fragment = text.substr(fragment_begin);
  }
  return true;
}

bool IsPlainFragmentReference(std::string_view text) {
  if (text.size() < 2 || text[0] != '#') return false;
  for (const char c : text.substr(1))
    if (!in(kFragmentKeep, c)) return false;
  return true;
}

bool NormalizeReference(std::string_view text, std::string& out) {
  Reference ref;
  if (!ParseReference(text, ref)) return false;
  out.clear();
  AppendNormalized(ref, out);
  return true;
}

}  // namespace inkfold::url
