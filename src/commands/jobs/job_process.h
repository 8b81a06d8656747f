#pragma once
// Ties a job record's pid to the process the record speaks of. A record is anyone's text (a cloned
// project ships its own), and a pid alone names whatever process holds that number now: an editor,
// or a later process that reused the pid of a finished job. A pid is the job's only when the process
// started when the record says the job did.
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace velmir {

// How far the process's start may lie from the record's `started_at`.
inline constexpr double kJobStartTolerance = 5.0;

// An ISO 8601 date and time ("2024-05-01T10:00:00", fractions of a second, "Z" or an offset such as
// "+02:00") as Unix seconds; read in local time when it names no zone. Nothing for anything else.
std::optional<double> parse_started_at(std::string_view text);

// When the process with this pid started, as Unix seconds (boot time plus its start in clock ticks);
// nothing when it is gone or its status cannot be read.
std::optional<double> process_start_time(pid_t pid);

// The start field of a /proc/<pid>/stat line, in clock ticks. The command name in parentheses may hold
// spaces and ")"; the fields are counted from its last ")".
std::optional<unsigned long long> stat_start_ticks(std::string_view stat_line);

enum class JobTie {
  ours,         // alive, and started when the record says
  no_start,     // the record holds no readable started_at
  gone,         // no such process
  foreign,      // another user's process holds the pid
  other_start,  // a process started at another time holds the pid
};

// Whether the live process `pid` is the job whose record says it started at `started_at` (its text, or
// nothing when the field is missing or not text). Probes with kill(2) and /proc; starts no process.
JobTie tie_job_process(pid_t pid, const std::optional<std::string>& started_at);

}  // namespace velmir
