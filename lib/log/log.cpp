#include "lib/log/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <shared_mutex>

#include "lib/log/log_internal.h"
#include "lib/text/ascii.h"
#include "lib/text/utf8.h"

namespace inkfold::log {
namespace detail {
namespace {

// The level part of a line: a tab, then the level word in its colour.
constexpr std::string_view kLevelTags[] = {
    "\t\x1b[35mDEBUG\x1b[0m", "\t\x1b[34mINFO\x1b[0m",  "\t\x1b[33mWARN\x1b[0m",
    "\t\x1b[31mERROR\x1b[0m", "\t\x1b[31mFATAL\x1b[0m",
};
static_assert(std::size(kLevelTags) == static_cast<std::size_t>(Level::kFatal) + 1);

// Writes `value` as exactly `width` decimal digits at `at` (value is never
// negative) and returns the end.
char* putDigits(char* at, long value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    at[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return at + width;
}

// Writes the date and the clock time, "YYYY?MM?DD" with `separator` for
// "?", then `between`, then "hh:mm:ss"; returns the end (19 bytes on).
char* putDateAndClock(char* at, const std::tm& t, char separator, char between) {
  at = putDigits(at, t.tm_year + 1900L, 4);
  *at++ = separator;
  at = putDigits(at, t.tm_mon + 1, 2);
  *at++ = separator;
  at = putDigits(at, t.tm_mday, 2);
  *at++ = between;
  at = putDigits(at, t.tm_hour, 2);
  *at++ = ':';
  at = putDigits(at, t.tm_min, 2);
  *at++ = ':';
  return putDigits(at, t.tm_sec, 2);
}

}  // namespace

LocalTime ToLocalTime(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto since_epoch = when.time_since_epoch();
  auto seconds = floor<std::chrono::seconds>(since_epoch);
  LocalTime local;
  local.milliseconds = static_cast<int>(duration_cast<milliseconds>(since_epoch - seconds).count());
  const std::time_t t = static_cast<std::time_t>(seconds.count());
  localtime_r(&t, &local.fields);
  local.utc_offset_seconds = local.fields.tm_gmtoff;
  return local;
}

std::string_view CallSite(std::string_view file) {
  const auto last = file.rfind('/');
  if (last == std::string_view::npos || last == 0) return file;
  const auto before = file.rfind('/', last - 1);
  if (before == std::string_view::npos) return file;
  return file.substr(before + 1);
}

void AppendLine(std::string& out, Level level, const LocalTime& time, bool call_site,
                const SourceLocation& where, std::string_view message) {
  // The time part is built in place and appended at once.
  char stamp[32];
  char* end = putDateAndClock(stamp, time.fields, '-', 'T');
  *end++ = '.';
  end = putDigits(end, time.milliseconds, 3);
  if (time.utc_offset_seconds == 0) {
    *end++ = 'Z';
  } else {
    const long offset = time.utc_offset_seconds;
    const long magnitude = offset < 0 ? -offset : offset;
    *end++ = offset < 0 ? '-' : '+';
    end = putDigits(end, magnitude / 3600, 2);
    end = putDigits(end, magnitude % 3600 / 60, 2);
  }
  out.append(stamp, static_cast<std::size_t>(end - stamp));
  out.append(kLevelTags[static_cast<int>(level)]);

  if (call_site) {
    out.push_back('\t');
    out.append(CallSite(where.file_name()));
    out.push_back(':');
    text::AppendDecimal(out, where.line());
  }
  out.push_back('\t');
  out.append(message);
  out.push_back('\n');
}

void AppendPlainLine(std::string& out, const LocalTime& time, std::string_view message) {
  char stamp[24];
  char* end = putDateAndClock(stamp, time.fields, '/', ' ');
  *end++ = ' ';
  out.append(stamp, static_cast<std::size_t>(end - stamp));
  out.append(message);
  if (message.empty() || message.back() != '\n') out.push_back('\n');
}

}  // namespace detail

namespace {

using detail::Level;

// The installed logger. Replaced under the writer side of `handle_lock`, read
// under its reader side; never destroyed, so threads still logging while the
// process exits are safe.
struct ProcessLogger {
  std::shared_mutex handle_lock;
  bool installed = false;
  LoggerSettings settings;
  std::mutex write_lock;  // one line at a time on standard output
  std::mutex plain_lock;
};

ProcessLogger& processLogger() {
  static ProcessLogger* logger = new ProcessLogger;
  return *logger;
}

// Writes all of `bytes` to standard output; a failure is dropped, since a
// log line that cannot be written must not stop the server.
void writeStdout(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The local time of now. The calendar fields change once a second, so each
// thread keeps those of the last second it asked for and only works out
// the milliseconds anew; the zone is fixed once the logger is installed.
detail::LocalTime localNow() {
  using namespace std::chrono;
  struct Cached {
    std::int64_t second = std::numeric_limits<std::int64_t>::min();
    detail::LocalTime time;
  };
  thread_local Cached cached;
  const auto now = system_clock::now();
  const std::int64_t second = floor<seconds>(now.time_since_epoch()).count();
  if (second != cached.second) {
    cached.time = detail::ToLocalTime(now);
    cached.second = second;
  }
  detail::LocalTime time = cached.time;
  time.milliseconds =
      static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() - second * 1000);
  return time;
}

// Takes `lock`. Its holder keeps it for one write system call only, so a
// short spin nearly always gets it: no sleep in the kernel for the taker
// and no wake-up call for the holder as it lets go.
void lockBriefly(std::mutex& lock) {
  for (int i = 0; i < 100; ++i) {
    if (lock.try_lock()) return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  lock.lock();
}

void emit(Level level, std::string_view message, const SourceLocation& where) {
  ProcessLogger& logger = processLogger();
  bool call_site;
  {
    std::shared_lock lock(logger.handle_lock);
    if (!logger.installed) return;
    call_site = logger.settings.call_site;
  }
  if (level < Level::kInfo) return;
  std::string line;
  line.reserve(64 + message.size());
  detail::AppendLine(line, level, localNow(), call_site, where, message);
  lockBriefly(logger.write_lock);
  std::lock_guard lock(logger.write_lock, std::adopt_lock);
  writeStdout(line);
}

}  // namespace

void InitLogger() { InitLogger(LoggerSettings{}); }

void InitLogger(const LoggerSettings& settings) {
  tzset();
  ProcessLogger& logger = processLogger();
  std::unique_lock lock(logger.handle_lock);
  logger.settings = settings;
  logger.installed = true;
}

void Debug(std::string_view message, SourceLocation where) { emit(Level::kDebug, message, where); }
void Info(std::string_view message, SourceLocation where) { emit(Level::kInfo, message, where); }
void Warn(std::string_view message, SourceLocation where) { emit(Level::kWarn, message, where); }
void Error(std::string_view message, SourceLocation where) { emit(Level::kError, message, where); }

void Fatal(std::string_view message, SourceLocation where) {
  emit(Level::kFatal, message, where);
  std::fflush(stdout);
  // Other threads may still be running; leave without running destructors.
  std::_Exit(1);
}

void Plain(std::string_view message) {
  std::string line;
  line.reserve(24 + message.size());
  detail::AppendPlainLine(line, localNow(), message);
  lockBriefly(processLogger().plain_lock);
  std::lock_guard lock(processLogger().plain_lock, std::adopt_lock);
  writeStdout(line);
}

std::string Escaped(std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(value.size());
  std::size_t i = 0;
  while (i < value.size()) {
    // A run of printable ASCII other than the backslash goes in whole.
    std::size_t run = i;
    while (run < value.size()) {
      const auto b = static_cast<unsigned char>(value[run]);
      if (b < 0x20 || b >= 0x7f || b == '\\') break;
      ++run;
    }
    if (run != i) {
      out.append(value.substr(i, run - i));
      i = run;
      if (i == value.size()) break;
    }
    const auto c = static_cast<unsigned char>(value[i]);
    switch (c) {
      case '\n':
        out.append("\\n");
        ++i;
        continue;
      case '\r':
        out.append("\\r");
        ++i;
        continue;
      case '\t':
        out.append("\\t");
        ++i;
        continue;
      case '\\':
        out.append("\\\\");
        ++i;
        continue;
      default:
        break;
    }
    if (c < 0x80) {  // other C0 controls and DEL
      out.append("\\x");
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
      ++i;
      continue;
    }
    const text::Decoded d = text::DecodeUtf8(value.substr(i));
    if (!d.valid) {
      out.append("\\x");
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else if (d.code_point <= 0x9f) {  // C1 controls
      out.append("\\u00");
      out.push_back(kHex[d.code_point >> 4]);
      out.push_back(kHex[d.code_point & 15]);
    } else {
      out.append(value.substr(i, d.length));
    }
    i += d.length;
  }
  return out;
}

}  // namespace inkfold::log
