#include "commands/updates.h"

#include <sys/stat.h>

#include <filesystem>

#include "base/files.h"
#include "base/text.h"
#include "commands/updates/update_check.h"
#include "commands/updates/update_download.h"
#include "core/external_addresses.h"
#include "core/logging.h"
#include "runtime/environment.h"

namespace velmir {
namespace fs = std::filesystem;
namespace {

// End-to-end tests point the window at a local server. Only honoured while automation is on, so
// nothing in a user's environment can redirect where an update comes from.
std::optional<std::string> automation_override(const char* name) {
  if (get_environment_variable("VELMIR_AUTOMATION").value_or("") != "1") return std::nullopt;
  auto value = get_environment_variable(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// What the page asks to open is the image a download placed: a regular file, not a link, named as an
// update image, directly in the download folder. The desktop would open any other path it was given.
bool is_downloaded_update_image(const std::string& path) {
  const fs::path given(path);
  const std::string name = given.filename().string();
  const std::string example = update_file_name("");  // the name around an empty version
  const size_t cut = example.find('_') + 1;
  const std::string_view head = std::string_view(example).substr(0, cut);
  const std::string_view tail = std::string_view(example).substr(cut);
  if (name.size() <= example.size() || !name.starts_with(head) || !name.ends_with(tail)) return false;

  struct stat st = {};
  if (::lstat(given.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::error_code ec;
  const fs::path folder = fs::canonical(given.parent_path().empty() ? fs::path(".") : given.parent_path(), ec);
  if (ec) return false;
  const fs::path downloads = fs::canonical(update_download_path("").parent_path(), ec);
  return !ec && folder == downloads;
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
  cmd_log().info("Opening update: {}", quoted_form(std::string_view(path)));
  if (!path_exists(path)) return make_error("文件不存在");
  if (!is_downloaded_update_image(path)) return make_error("只能打开下载目录中的更新文件");
  auto opened = desktop.open(path);
  if (!opened) return make_error("打开文件失败: " + opened.error());
  return nlohmann::ordered_json(nullptr);
}

}  // namespace velmir
