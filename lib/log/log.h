#pragma once
// The process logger (leveled, one console line per entry on standard output)
// and the plain logger (local date and time, then the message). Both are safe
// to call from any thread; each line leaves in one write.

#include <source_location>
#include <string>
#include <string_view>

namespace inkfold::log {

// Builds and installs the process logger; called once at start. Before it
// runs, every line is discarded.
void InitLogger();

// Process logger. `message` is written exactly as given.
void Info(std::string_view message, std::source_location where = std::source_location::current());
void Error(std::string_view message, std::source_location where = std::source_location::current());
// Writes the line, flushes standard output and exits with status 1.
[[noreturn]] void Fatal(std::string_view message,
                        std::source_location where = std::source_location::current());

// Plain logger: "YYYY/MM/DD hh:mm:ss " + message + LF (LF only when missing).
void Plain(std::string_view message);

// A request-derived value made safe for a log line: control characters
// (including LF and ESC) are written as escapes, so no request can forge a
// line or send terminal escapes. Use it on values, never on whole messages.
std::string Escaped(std::string_view value);

}  // namespace inkfold::log
