#pragma once
// Whose process a job record's pid names. A record is anyone's text (a cloned project ships its own, a
// script the agent runs can write one), so the process tree decides, never the record: a process below
// one of this client's run supervisors is the run's; the client, its own children (the web processes),
// its ancestors and its process group are the client's; anything else is some other process.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmir {

// What a /proc/<pid>/stat line says of a process.
struct StatFacts {
  pid_t ppid = 0;
  pid_t pgrp = 0;
  unsigned long long start_ticks = 0;  // since boot, in clock ticks
};

// The fields of a /proc/<pid>/stat line. The command name in parentheses may hold spaces and ")"; the
// fields are counted from its last ")".
std::optional<StatFacts> stat_facts(std::string_view stat_line);
std::optional<StatFacts> process_stat(pid_t pid);

// The start field of a /proc/<pid>/stat line, in clock ticks.
std::optional<unsigned long long> stat_start_ticks(std::string_view stat_line);

enum class ProcessOwner {
  run,     // descends from one of this client's runs
  client,  // the client, one of its own children, an ancestor, or in its process group
  other,   // any other live process
  gone,    // no such process
};

// Walks /proc; starts no process and signals nothing.
ProcessOwner process_owner(pid_t pid);

// How much of a command line is shown.
inline constexpr size_t kShownCommandBytes = 4096;

// A process as the user is shown it before a kill they must confirm: all read from /proc.
struct ProcessShown {
  std::string command;  // its arguments joined by blanks (valid UTF-8), or "[name]" when it has none
  std::string user;     // the owner's name, or the uid as text
  uid_t uid = 0;
  int64_t started = 0;  // Unix seconds
  unsigned long long start_ticks = 0;
};
std::optional<ProcessShown> describe_process(pid_t pid);

}  // namespace velmir
