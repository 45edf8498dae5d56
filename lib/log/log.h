#pragma once
// The process logger (leveled, one console line per entry on standard output)
// and the plain logger (local date and time, then the message). Both are safe
// to call from any thread; each line leaves in one write.

#include <source_location>
#include <string>
#include <string_view>

namespace inkfold::log {

// The call site of a log line. std::source_location where the library has
// it; otherwise (clang before 15 with libstdc++) the same built on the
// compiler's __builtin_FILE and __builtin_LINE.
#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
class SourceLocation {
 public:
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          unsigned line = __builtin_LINE()) noexcept {
    SourceLocation where;
    where.file_ = file;
    where.line_ = line;
    return where;
  }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr unsigned line() const noexcept { return line_; }

 private:
  const char* file_ = "";
  unsigned line_ = 0;
};
#endif

struct LoggerSettings {
  // Show the call site ("dir/file.cpp:42") after the level word.
  bool call_site = true;
};

// Builds and installs the process logger; called once at start. Before it
// runs, every line is discarded. The first form uses the default settings.
void InitLogger();
void InitLogger(const LoggerSettings& settings);

// Process logger. `message` is written exactly as given. Lines below Info
// are dropped.
void Debug(std::string_view message, SourceLocation where = SourceLocation::current());
void Info(std::string_view message, SourceLocation where = SourceLocation::current());
void Warn(std::string_view message, SourceLocation where = SourceLocation::current());
void Error(std::string_view message, SourceLocation where = SourceLocation::current());
// Writes the line, flushes standard output and exits with status 1.
[[noreturn]] void Fatal(std::string_view message, SourceLocation where = SourceLocation::current());

// Plain logger: "YYYY/MM/DD hh:mm:ss " + message + LF (LF only when missing).
void Plain(std::string_view message);

// A request-derived value made safe for a log line: control characters
// (including LF and ESC) are written as escapes, so no request can forge a
// line or send terminal escapes. Use it on values, never on whole messages.
// Escapes: "\n", "\r", "\t", "\\" for a backslash, "\xNN" for other C0
// controls, DEL and bytes that are not UTF-8, "\u00NN" for C1 controls.
std::string Escaped(std::string_view value);

}  // namespace inkfold::log
