/*
 * Builds the Chinese texts shown when a Python child fails. The three not-found texts share one
 * heading with the minimum version and differ only in line breaks and indentation around the same
 * two install options.
 */
#include "commands/python/messages.h"

#include "core/external_addresses.h"

namespace velmir {
namespace {

// Has no trailing line break; each caller adds its own.
std::string not_found_head() { return std::string("未找到 Python，需要 Python ") + kMinPythonVersion + "+"; }

}  // namespace

std::string python_not_found_for_task() {
  return not_found_head() + "\n\n方式一（推荐）：sudo apt install python3 python3-pip\n\n方式二（官网下载）：" +
         std::string(kPythonDownloadUrl);
}

std::string python_not_found_for_session() {
  return not_found_head() + "\n方式一（推荐）：sudo apt install python3 python3-pip\n方式二（官网下载）：" +
         std::string(kPythonDownloadUrl);
}

std::string python_not_found_in_shell() {
  return not_found_head() + "\n\n方式一（推荐）：\n  sudo apt install python3 python3-pip\n\n方式二（官网下载）：\n  " +
         std::string(kPythonDownloadUrl);
}

std::string missing_deps_message() {
  return "缺少 Python 依赖包，请在应用中点击 Install 按钮自动安装，或手动执行：\n\npip3 install velmir";
}

// The system's text is appended unchanged after the fixed prefix.
std::string python_start_failed(const std::string& system_text) { return "启动 Python 失败: " + system_text; }

}  // namespace velmir
