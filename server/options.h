#pragma once
// The four command-line options and their parser. An option is "-name
// value", "-name=value", or the same with two hyphens; parsing stops at the
// first argument that is not an option, at "-" and after "--".

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace inkfold::server {

struct Options {
  std::string addr;
  std::string mode;
  std::string dataserver;
  std::string root;
  // What followed the options: the first argument that is not one and the
  // rest, or everything after "--". Nothing reads these but a warning.
  std::vector<std::string> ignored = {};
};

// The defaults: "127.0.0.1:8002", "local", http://<host name>:8003/,
// "/var/www/markdown".
Options DefaultOptions();

// "Usage of <program>:" and two lines per option, in name order.
std::string UsageText(std::string_view program, const Options& defaults);

// Parses the arguments after the program name. A failure's message is the
// whole text for standard error (help: the usage text alone); the caller
// exits with status 2.
Result<Options> ParseCommandLine(std::string_view program, std::span<const std::string_view> args,
                                 const Options& defaults);

}  // namespace inkfold::server
