#pragma once
// Start-up of the server process: tables, options, logger, routes, the
// start line, then listening until that fails.

#include <string_view>

#include "lib/log/log.h"

namespace inkfold::server {

// The process logger's settings for a build with `version`: call sites are
// shown only when it is exactly "dev".
log::LoggerSettings LoggerSettingsFor(std::string_view version);

// Runs the server. Returns 2 after a command-line error or help; otherwise
// it only ends the process (status 1) when listening or serving fails.
int Run(int argc, char** argv);

}  // namespace inkfold::server
