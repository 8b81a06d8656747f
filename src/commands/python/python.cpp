#include "commands/python/python.h"

#include "base/text.h"
#include "core/app_state.h"

namespace velmir {
namespace fs = std::filesystem;
namespace {

// Adds <folder>/<entry>/bin for every entry whose name starts with prefix, in listing order. A folder
// that cannot be listed adds nothing.
void add_listed_bins(std::vector<std::string>& out, const fs::path& folder, std::string_view prefix) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = utf8_lossy(it->path().filename().native());
    if (name.starts_with(prefix)) out.push_back(path_text(folder / it->path().filename() / "bin"));
  }
}

// sys and posix are built in, so importing them consults no folder. Python puts the working folder
// first as '' (and site makes a '.' or empty PYTHONPATH entry absolute), so every form of it goes.
constexpr std::string_view kDropWorkingFolder =
    "import sys, posix\n"
    "try:\n"
    "    _velmir_here = posix.getcwd()\n"
    "except OSError:\n"
    "    _velmir_here = ''\n"
    "sys.path[:] = [_p for _p in sys.path if _p not in ('', '.', _velmir_here)]\n"
    "del _velmir_here\n";

}  // namespace

std::vector<std::string> python_search_path(std::string_view system_root, const fs::path& home,
                                            std::string_view inherited_path) {
  const std::string root(system_root);
  std::vector<std::string> out;
  out.push_back(root + "/usr/local/bin");
  out.push_back(root + "/opt/homebrew/bin");
  out.push_back(root + "/opt/homebrew/sbin");
  add_listed_bins(out, root + "/opt/homebrew/opt", "python@3.");
  add_listed_bins(out, root + "/Library/Frameworks/Python.framework/Versions", "3.");
  out.push_back(root + "/usr/local/opt/python/libexec/bin");
  add_listed_bins(out, home / "Library/Python", "3.");
  add_listed_bins(out, home / ".pyenv/versions", "3.");
  out.push_back(path_text(home / ".local/bin"));
  out.push_back(path_text(home / ".pyenv/shims"));
  out.push_back(path_text(home / "miniconda3/bin"));
  out.push_back(path_text(home / "miniforge3/bin"));
  if (!inherited_path.empty()) out.emplace_back(inherited_path);
  return out;
}

Command python_command() {
  Command command("python3");
  std::string inherited = get_environment_variable("PATH").value_or("");
  if (!is_valid_utf8(inherited)) inherited.clear();

  std::string joined;
  for (const auto& entry : python_search_path("", home_dir().value_or(fs::path()), inherited)) {
    if (!joined.empty()) joined.push_back(':');
    joined += entry;
  }
  command.set_env("PATH", joined);
  command.set_env("PYTHONIOENCODING", "utf-8");
  command.set_env("PYTHONUTF8", "1");

  // Only for its log record, which accompanies every Python child.
  (void)detect_velmir_source_path();

  const fs::path config = user_config_dir() / "velmir_config.yaml";
  std::error_code ec;
  if (fs::exists(config, ec)) command.set_env("VELMIR_CONFIG_FILE", path_text(config));
  return command;
}

Command python_script(std::string_view script) {
  std::string text(kDropWorkingFolder);
  text += script;
  return python_command().arg("-c").arg(std::move(text));
}

Command python_pip() {
  return python_script("import runpy\nrunpy.run_module('pip', run_name='__main__', alter_sys=True)\n");
}

}  // namespace velmir
