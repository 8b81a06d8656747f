#pragma once
// The checks and cuts the job commands apply before they touch a job's files.
#include <filesystem>
#include <string>
#include <string_view>

namespace velmir {

// 1 to 80 characters, each an ASCII letter, digit, "_" or "-".
bool is_valid_job_id(std::string_view id);

// True when inner is outer or lies below it, judged by whole path components (both already resolved).
bool path_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

inline constexpr size_t kJobLogTailBytes = 200'000;

// The log whole when it is short enough, else "[log tail, truncated]\n" and its last bytes, starting on a
// character boundary.
std::string job_log_tail(std::string log);

}  // namespace velmir
