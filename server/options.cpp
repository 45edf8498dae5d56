/*
 * One table of names, member pointers and usage texts drives both the usage listing and the
 * parser, so an entry added there is listed and accepted alike. Parsing starts from a copy of the
 * caller's defaults and overwrites one field per option met, so the last of several repeats wins.
 * Failures are returned as finished text and nothing is printed here.
 */
#include "server/options.h"

#include <unistd.h>

#include <array>
#include <climits>

#include "lib/text/quote.h"

namespace inkfold::server {
namespace {

struct OptionSpec {
  std::string_view name;
  // A pointer to member lets one entry both read a default for the usage text and write a parsed
  // value; it requires the field to be a std::string.
  std::string Options::*field;
  std::string_view usage;
};

// In name order, as the usage text lists them.
constexpr std::array<OptionSpec, 4> kOptions = {{
    {"addr", &Options::addr, "address to listen on"},
    {"dataserver", &Options::dataserver, "the dataServerUrl server"},
    {"mode", &Options::mode, "local mode or http mode"},
    {"root", &Options::root, "the data root dir"},
}};

const OptionSpec* findOption(std::string_view name) {
  for (const OptionSpec& spec : kOptions) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

std::string hostName() {
  // Zeroed, and gethostname is told one byte less than the size, so even a name cut to fit ends in
  // a null byte.
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

}  // namespace

Options DefaultOptions() {
  return Options{
      .addr = "127.0.0.1:8002",
      .mode = "local",
      .dataserver = "http://" + hostName() + ":8003/",
      .root = "/var/www/markdown",
  };
}

std::string UsageText(std::string_view program, const Options& defaults) {
  std::string out = "Usage of ";
  out.append(program);
  out.append(":\n");
  for (const OptionSpec& spec : kOptions) {
    out.append("  -");
    out.append(spec.name);
    out.append(" string\n    \t");
    out.append(spec.usage);
    out.append(" (default ");
    out.append(text::Quoted(defaults.*spec.field));
    out.append(")\n");
  }
  return out;
}

Result<Options> ParseCommandLine(std::string_view program, std::span<const std::string_view> args,
                                 const Options& defaults) {
  Options options = defaults;
  auto fail = [&](std::string line) {
    return Error(std::move(line) + "\n" + UsageText(program, defaults));
  };
  std::size_t i = 0;
  while (i < args.size()) {
    const std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    std::size_t hyphens = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) {  // "--" ends the options
        ++i;
        break;
      }
      hyphens = 2;
    }
    std::string_view name = arg.substr(hyphens);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return fail("bad flag syntax: " + std::string(arg));
    }
    ++i;
    std::string_view value;
    bool has_value = false;
    // Splits at the first equals sign: "-root=/a=b" gives the value "/a=b", and "-root=" sets an
    // empty value without taking the next argument.
    if (const auto equals = name.find('='); equals != std::string_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
      has_value = true;
    }
    const OptionSpec* spec = findOption(name);
    if (spec == nullptr) {
      if (name == "help" || name == "h") return Error(UsageText(program, defaults));
      return fail("flag provided but not defined: -" + std::string(name));
    }
    if (!has_value) {
      if (i == args.size()) return fail("flag needs an argument: -" + std::string(name));
      // The next argument is taken whatever it looks like: "-mode -addr" sets mode to "-addr".
      value = args[i++];
    }
    options.*spec->field = std::string(value);
  }
  options.ignored.assign(args.begin() + i, args.end());
  return options;
}

}  // namespace inkfold::server
