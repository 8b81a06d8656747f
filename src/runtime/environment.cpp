/*
 * One reader-writer lock serialises the environment: setenv takes it alone, while getenv, mktime
 * (which reads TZ) and copying environ share it, so no reader sees a variable half set.
 */
#include "runtime/environment.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>

extern char** environ;

namespace velmir {

namespace {

std::shared_mutex& environment_lock() {
  static std::shared_mutex mu;
  return mu;
}

}  // namespace

void set_environment_variable(const std::string& name, const std::string& value) {
  std::unique_lock lock(environment_lock());
  ::setenv(name.c_str(), value.c_str(), 1);
}

std::optional<std::string> get_environment_variable(const std::string& name) {
  std::shared_lock lock(environment_lock());
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

std::optional<std::time_t> local_time_to_unix(std::tm tm) {
  std::shared_lock lock(environment_lock());
  tm.tm_isdst = -1;
  const int wday_unset = 7;
  tm.tm_wday = wday_unset;  // mktime sets it on success; -1 alone is also a valid time
  std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1) && tm.tm_wday == wday_unset) return std::nullopt;
  return t;
}

std::vector<std::string> environment_block(const EnvironmentChanges& changes) {
  std::vector<std::string> out;
  {
    std::shared_lock lock(environment_lock());
    // The changes below work on this copy only, so the process environment is never touched.
    for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  }
  for (const auto& change : changes) {
    const std::string& name = change.first;
    const std::optional<std::string>& value = change.second;
    // Removes each entry for exactly this name: for PATH, "PATH=/bin" goes but "PATHX=1" stays,
    // thanks to the '=' check.
    std::erase_if(out, [&](const std::string& entry) {
      return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
    });
    // A nullopt only removes; a later change to the same name replaces an earlier one's entry.
    if (value) out.push_back(name + "=" + *value);
  }
  return out;
}

}  // namespace velmir
