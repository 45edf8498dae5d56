#pragma once
// Start-up of the server process: tables, options, logger, routes, the
// start line, then listening until that fails.

#include <string_view>

namespace inkfold::server {

// Builds the process logger: call sites are shown when `version` is
// exactly "dev".
void InitProcessLogger(std::string_view version);

// Runs the server. Returns 2 after a command-line error or help; otherwise
// it only ends the process (status 1) when listening or serving fails.
int Run(int argc, char** argv);

}  // namespace inkfold::server
