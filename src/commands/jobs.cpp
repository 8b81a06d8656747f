#include "commands/jobs.h"

#include "commands/not_available.h"

namespace velmir {

CommandResult list_jobs(const std::string&) { return not_available("list_jobs"); }
CommandResult read_job_log(const std::string&, const std::string&) { return not_available("read_job_log"); }
CommandResult kill_job(const std::string&, const std::string&) { return not_available("kill_job"); }

}  // namespace velmir
