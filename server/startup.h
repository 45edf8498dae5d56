#pragma once
// Start-up of the server process: tables, options, logger, routes, the
// start line, then serving until a stop signal or a failure.

#include <string_view>

#include "lib/log/log.h"

namespace inkfold::server {

// The process logger's settings for a build with `version`: call sites are
// shown only when it is exactly "dev".
log::LoggerSettings LoggerSettingsFor(std::string_view version);

// Runs the server. Returns 2 after a command-line error or help, and 0 after
// a clean stop on SIGTERM, SIGINT, SIGHUP or SIGQUIT: accepting stops,
// requests in flight get up to 10 s to finish, then one Info line says how
// long that took. A second stop signal ends the process at once (status
// 128 + the signal); SIGUSR1 and SIGUSR2 are logged and ignored. Arguments
// after the options, and a root that cannot be read in a work mode that
// reads it, get a Warn line each at start. Listening or serving failing
// ends the process with status 1. With INKFOLD_METRICS_ADDR set, requests
// and pages are counted and shown on that address (server_metrics.h); one
// that cannot be listened on gets an Error line, and serving goes on.
int Run(int argc, char** argv);

}  // namespace inkfold::server
