#include "commands/updates.h"

#include <filesystem>

#include "base/files.h"
#include "commands/updates/update_check.h"
#include "commands/updates/update_download.h"
#include "core/external_addresses.h"
#include "core/logging.h"
#include "runtime/environment.h"

namespace velmir {
namespace {

// End-to-end tests point the window at a local server. Only honoured while automation is on, so
// nothing in a user's environment can redirect where an update comes from.
std::optional<std::string> automation_override(const char* name) {
  if (get_environment_variable("VELMIR_AUTOMATION").value_or("") != "1") return std::nullopt;
  auto value = get_environment_variable(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

}  // namespace

CommandResult check_for_updates() {
  auto index = automation_override("VELMIR_TEST_UPDATE_INDEX");
  return check_for_updates_at(index ? *index : std::string(kPackageIndexUrl));
}

CommandResult download_update(EventSink& events, const std::string& version, const std::string& /*url*/) {
  // The version names the file in Downloads: a "/" would place (and first delete) a file elsewhere.
  if (version.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
    return make_error("无效的版本号: " + version);
  // The sources follow from the version alone; the address the page passes back is not needed.
  DownloadPlan plan = default_download_plan(version);
  if (auto source = automation_override("VELMIR_TEST_UPDATE_SOURCE"))
    plan.sources = {*source + "/" + build_mirror_urls(version).file_name};
  return download_update_with(events, version, plan);
}

CommandResult install_update(DesktopOpener& desktop, const std::string& path) {
  cmd_log().info("Opening update: {}", path);
  if (!path_exists(path)) return make_error("文件不存在");
  auto opened = desktop.open(path);
  if (!opened) return make_error("打开文件失败: " + opened.error());
  return nlohmann::ordered_json(nullptr);
}

}  // namespace velmir
