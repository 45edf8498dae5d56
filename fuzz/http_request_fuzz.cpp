// Reads arbitrary bytes as the requests of one connection. The input is cut
// at each "~|~" into pieces; the requests read from the pieces one by one
// must be the ones read from the pieces joined, and every rejection must be
// a 400, 431 or 501.
// Run: build-fuzz/fuzz/http_request_fuzz -dict=fuzz/http_request.dict fuzz/corpus/http_request
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "lib/net/http_wire.h"

namespace {

using inkfold::net::detail::ReadOutcome;
using inkfold::net::detail::ReadRequest;

constexpr std::string_view kCut = "~|~";

std::string dump(const ReadOutcome& o) {
  if (o.kind == ReadOutcome::kRejected) return "rejected " + std::to_string(o.status);
  const auto& r = o.request;
  std::string out = r.method_text + " " + r.target + " " + std::to_string(o.version) +
                    " path=" + r.path + " query=" + r.query + (r.has_query ? "?" : "") +
                    " body=" + std::to_string(o.body_bytes) +
                    (o.keep_alive ? " keep-alive" : " close");
  for (const auto& field : r.headers) {
    out += " [" + std::string(field.name_string()) + ": " + std::string(field.value()) + "]";
  }
  return out;
}

struct Reading {
  std::vector<std::string> messages;
  bool clean = false;  // every byte used, or reading ended for good
  bool over = false;   // the connection ends here
};

// The requests a connection reads from `bytes`, as far as they go.
Reading readAll(std::string_view bytes) {
  Reading out;
  while (!bytes.empty()) {
    ReadOutcome o = ReadRequest(bytes);
    if (o.kind == ReadOutcome::kIncomplete) return out;
    if (o.kind == ReadOutcome::kRejected) {
      if (o.status != 400 && o.status != 431 && o.status != 501) {
        std::fprintf(stderr, "rejected with %u\n", o.status);
        std::abort();
      }
      out.messages.push_back(dump(o));
      out.clean = out.over = true;
      return out;
    }
    if (o.used == 0) {
      std::fprintf(stderr, "a request of no bytes\n");
      std::abort();
    }
    out.messages.push_back(dump(o));
    bytes.remove_prefix(o.used);
    if (!o.keep_alive) {
      out.clean = out.over = true;
      return out;
    }
  }
  out.clean = true;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 64 * 1024) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);

  // One by one: a piece that leaves a request unfinished is left out.
  std::string joined;
  std::vector<std::string> expected;
  while (true) {
    const std::size_t cut = input.find(kCut);
    const std::string_view piece = input.substr(0, cut);
    const Reading alone = readAll(piece);
    if (alone.clean) {
      joined.append(piece);
      expected.insert(expected.end(), alone.messages.begin(), alone.messages.end());
      if (alone.over) break;
    }
    if (cut == std::string_view::npos) break;
    input.remove_prefix(cut + kCut.size());
  }

  const Reading together = readAll(joined);
  if (together.messages != expected) {
    std::fprintf(stderr, "joined: %zu messages, one by one: %zu\n", together.messages.size(),
                 expected.size());
    for (std::size_t i = 0; i < together.messages.size() || i < expected.size(); ++i) {
      std::fprintf(stderr, "%zu joined:     %s\n%zu one by one: %s\n", i,
                   i < together.messages.size() ? together.messages[i].c_str() : "-", i,
                   i < expected.size() ? expected[i].c_str() : "-");
    }
    std::abort();
  }
  return 0;
}
