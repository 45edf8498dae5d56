// Placeholder until the process logger lands.
#include "lib/log/log.h"

#include <cstdio>
#include <cstdlib>

namespace inkfold::log {
void InitLogger() {}
void Info(std::string_view message, std::source_location) { std::fwrite(message.data(), 1, message.size(), stdout); std::fputc('\n', stdout); }
void Error(std::string_view message, std::source_location where) { Info(message, where); }
void Fatal(std::string_view message, std::source_location where) { Info(message, where); std::fflush(stdout); std::exit(1); }
void Plain(std::string_view message) { Info(message, std::source_location::current()); }
std::string Escaped(std::string_view value) { return std::string(value); }
}  // namespace inkfold::log
