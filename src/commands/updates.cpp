#include "commands/updates.h"

#include <filesystem>

#include "commands/external_addresses.h"
#include "commands/update_check.h"
#include "commands/update_download.h"
#include "lib/logging.h"

namespace velmir {

CommandResult check_for_updates() { return check_for_updates_at(kPackageIndexUrl); }

CommandResult download_update(EventSink& events, const std::string& version, const std::string& /*url*/) {
  // The version names the file in Downloads: a "/" would place (and first delete) a file elsewhere.
  if (version.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
    return make_error("无效的版本号: " + version);
  // The sources follow from the version alone; the address the page passes back is not needed.
  return download_update_with(events, version, default_download_plan(version));
}

CommandResult install_update(DesktopOpener& desktop, const std::string& path) {
  cmd_log().info("Opening update: {}", path);
  std::error_code ec;
  auto found = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(found)) return make_error("文件不存在");
  auto opened = desktop.open(path);
  if (!opened) return make_error("打开文件失败: " + opened.error());
  return nlohmann::ordered_json(nullptr);
}

}  // namespace velmir
