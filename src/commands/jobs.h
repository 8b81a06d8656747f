#pragma once
// The agent's background jobs: list, read log, kill.
#include <optional>
#include <string>

#include "core/services.h"

namespace velmir {

CommandResult list_jobs(const std::string& project_path);
CommandResult read_job_log(const std::string& project_path, const std::string& job_id);
// A process of one of this client's runs is killed at once; the client's own processes never are. Any
// other live process is answered as {"confirm": {jobId, pid, command, user, startedAt, token}} and is
// killed only by a call whose `confirmed` is that token (the same pid, started at the same moment).
CommandResult kill_job(const std::string& project_path, const std::string& job_id,
                       const std::optional<std::string>& confirmed = std::nullopt);

}  // namespace velmir
