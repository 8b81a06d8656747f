#pragma once
// The agent's background jobs: list, read log, kill.
#include <string>

#include "core/services.h"

namespace velmir {

CommandResult list_jobs(const std::string& project_path);
CommandResult read_job_log(const std::string& project_path, const std::string& job_id);
CommandResult kill_job(const std::string& project_path, const std::string& job_id);

}  // namespace velmir
