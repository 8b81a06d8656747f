#pragma once
// Fetching a version's disk image from its four sources, with probes, retries and size checks.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/http_client.h"
#include "core/services.h"

namespace velmir {

// <home>/Downloads/<disk-image file name>; home is HOME, else USERPROFILE, else ".". Only computed.
std::filesystem::path update_download_path(std::string_view version);

struct MirrorUrls {
  std::string file_name;
  std::vector<std::string> urls;  // maker's site, code host raw file, proxy of it, CDN
};
MirrorUrls build_mirror_urls(std::string_view version);

// The largest image a download accepts: a source announcing more is skipped before its body is asked
// for, and a body that grows past it is cut off and its partial file removed.
inline constexpr uint64_t kMaxUpdateBytes = 2ull << 30;

// Where and how one download runs. The command uses the real addresses; tests point it elsewhere.
struct DownloadPlan {
  std::filesystem::path target;
  std::vector<std::string> sources;
  std::chrono::milliseconds retry_pause{800};
  HttpLimits limits{std::chrono::seconds(10), std::chrono::seconds(30)};
  uint64_t max_bytes = kMaxUpdateBytes;
};
DownloadPlan default_download_plan(std::string_view version);

// download_update with the given plan: the target's path, or an error text.
CommandResult download_update_with(EventSink& events, const std::string& version, const DownloadPlan& plan);

}  // namespace velmir
