#include "commands/jobs/job_process.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>

#include "base/files.h"
#include "runtime/environment.h"

namespace velmir {
namespace {

// Reads `count` digits at `pos` into `out`, advancing `pos`.
bool digits(std::string_view s, size_t& pos, size_t count, int& out) {
  if (pos + count > s.size()) return false;
  int v = 0;
  for (size_t i = 0; i < count; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  pos += count;
  return true;
}

bool expect(std::string_view s, size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// Boot time from /proc/stat's btime line; it does not change while the system runs.
std::optional<int64_t> boot_time() {
  static const std::optional<int64_t> kBoot = []() -> std::optional<int64_t> {
    auto text = read_file_bytes("/proc/stat");
    if (!text) return std::nullopt;
    std::string_view s = text.value();
    size_t at = s.find("\nbtime ");
    if (at == std::string_view::npos) return std::nullopt;
    size_t pos = at + 7;
    int64_t v = 0;
    bool any = false;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      v = v * 10 + (s[pos++] - '0');
      any = true;
    }
    if (!any) return std::nullopt;
    return v;
  }();
  return kBoot;
}

}  // namespace

std::optional<double> parse_started_at(std::string_view s) {
  size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!digits(s, pos, 4, year) || !expect(s, pos, '-') || !digits(s, pos, 2, month) || !expect(s, pos, '-') ||
      !digits(s, pos, 2, day))
    return std::nullopt;
  if (pos >= s.size() || (s[pos] != 'T' && s[pos] != 't' && s[pos] != ' ')) return std::nullopt;
  ++pos;
  if (!digits(s, pos, 2, hour) || !expect(s, pos, ':') || !digits(s, pos, 2, minute)) return std::nullopt;
  if (pos < s.size() && s[pos] == ':' && !(++pos, digits(s, pos, 2, second))) return std::nullopt;
  double fraction = 0;
  if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
    ++pos;
    double scale = 0.1;
    size_t first = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      fraction += (s[pos++] - '0') * scale;
      scale /= 10;
    }
    if (pos == first) return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 || second > 60)
    return std::nullopt;

  std::optional<int> offset_seconds;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    offset_seconds = 0;
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    const int sign = s[pos++] == '-' ? -1 : 1;
    int oh = 0, om = 0;
    if (!digits(s, pos, 2, oh)) return std::nullopt;
    if (pos < s.size()) {
      if (s[pos] == ':') ++pos;
      if (!digits(s, pos, 2, om)) return std::nullopt;
    }
    if (oh > 23 || om > 59) return std::nullopt;
    offset_seconds = sign * (oh * 3600 + om * 60);
  }
  if (pos != s.size()) return std::nullopt;

  if (offset_seconds) {
    const int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    return static_cast<double>(days * 86400 + hour * 3600 + minute * 60 + second - *offset_seconds) + fraction;
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  auto t = local_time_to_unix(tm);
  if (!t) return std::nullopt;
  return static_cast<double>(*t) + fraction;
}

std::optional<unsigned long long> stat_start_ticks(std::string_view line) {
  size_t close = line.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  // After the name: " state ppid ..."; the start time is the 22nd field, the 20th after the name.
  size_t pos = close + 1;
  for (int field = 3; field <= 22; ++field) {
    if (pos >= line.size() || line[pos] != ' ') return std::nullopt;
    ++pos;
    size_t end = line.find_first_of(" \n", pos);
    if (end == std::string_view::npos) end = line.size();
    if (end == pos) return std::nullopt;
    if (field == 22) {
      unsigned long long v = 0;
      for (size_t i = pos; i < end; ++i) {
        char c = line[i];
        if (c < '0' || c > '9' || v > (UINT64_MAX - 9) / 10) return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
      }
      return v;
    }
    pos = end;
  }
  return std::nullopt;
}

std::optional<double> process_start_time(pid_t pid) {
  auto boot = boot_time();
  const long ticks = ::sysconf(_SC_CLK_TCK);
  if (!boot || ticks <= 0) return std::nullopt;
  auto line = read_file_bytes("/proc/" + std::to_string(pid) + "/stat", 4096);
  if (!line) return std::nullopt;
  auto start = stat_start_ticks(line.value());
  if (!start) return std::nullopt;
  return static_cast<double>(*boot) + static_cast<double>(*start) / static_cast<double>(ticks);
}

JobTie tie_job_process(pid_t pid, const std::optional<std::string>& started_at) {
  std::optional<double> recorded = started_at ? parse_started_at(*started_at) : std::nullopt;
  if (!recorded) return JobTie::no_start;
  if (pid < 1) return JobTie::gone;
  if (::kill(pid, 0) != 0) return errno == EPERM ? JobTie::foreign : JobTie::gone;
  auto started = process_start_time(pid);
  if (!started) return JobTie::gone;
  return std::fabs(*started - *recorded) <= kJobStartTolerance ? JobTie::ours : JobTie::other_start;
}

}  // namespace velmir
