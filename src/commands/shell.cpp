#include "commands/shell.h"

#include <filesystem>

#include "base/external_link.h"
#include "base/files.h"
#include "base/text.h"
#include "core/logging.h"

namespace velmir {

CommandResult open_project_dialog(FolderPicker& picker) {
  auto chosen = picker.pick_folder("Select Project Directory");
  if (!chosen) return make_error("Dialog task failed: " + chosen.error());
  if (!chosen.value()) return nlohmann::ordered_json(nullptr);
  return nlohmann::ordered_json(utf8_lossy(*chosen.value()));
}

namespace {

// "docs/" names the folder "docs" names: it is shown in its parent, not opened.
std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

CommandResult reveal_in_finder(DesktopOpener& desktop, const std::string& path) {
  cmd_log().info("Revealing in file manager: {}", path);
  if (path.empty() || !path_exists(path)) return make_error("文件不存在");
  auto shown = desktop.reveal(without_trailing_slashes(path));
  if (!shown) return make_error("打开文件夹失败: " + shown.error());
  return nlohmann::ordered_json(nullptr);
}

CommandResult open_url(DesktopOpener& desktop, const std::string& url) {
  cmd_log().info("Opening URL: {}", quoted_form(std::string_view(url)));
  // The desktop opens file:, smb:, ssh: and the like as readily as web pages: only links pass.
  const auto link = link_for_desktop(url);
  if (!link) return make_error("打开链接失败: 只能打开 http、https、mailto 或 tel 链接");
  auto opened = desktop.open(*link);
  if (!opened) return make_error("打开链接失败: " + opened.error());
  return nlohmann::ordered_json(nullptr);
}

}  // namespace velmir
