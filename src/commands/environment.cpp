/*
 * Checks the local Python setup by running the interpreter as child processes. The full check runs
 * a version probe, pip, the agent's own import and the dependency imports, and gathers them into
 * an EnvironmentStatus answered as JSON with a hint for the first problem; the quick check runs
 * only the probe. Installation runs pip at most twice, the second time against a mirror index. It
 * forwards pip's output lines as install-progress events, then reruns the full check to confirm
 * the imports. Key validation fills an embedded script template, runs it and reduces its output to
 * a verdict through validation_result.
 */
#include "commands/environment.h"

#include <cerrno>
#include <charconv>
#include <vector>

#include "base/json/util.h"
#include "base/text.h"
#include "commands/python/embedded.h"
#include "commands/python/literal.h"
#include "commands/python/messages.h"
#include "commands/python/python.h"
#include "commands/python/script_template.h"
#include "core/app_state.h"
#include "core/external_addresses.h"
#include "core/logging.h"
#include "core/version.h"
#include "runtime/line_reader.h"

namespace velmir {
namespace fs = std::filesystem;
namespace {

constexpr const char* kDependencyImportCheck = "import openai, anthropic, yaml, aiohttp, aiofiles";

// The check children count as passed only when they started and exited with status 0.
bool child_succeeds(Command command) {
  auto out = run_to_end(std::move(command));
  return out && out->success();
}

// The source path goes in as a Python string literal, so quotes or backslashes in it cannot break
// the script, and its parent folder is put first on sys.path so that copy is the one imported.
std::string agent_import_check() {
  return "import sys, os; p=" + python_string_literal(path_text(detect_velmir_source_path())) +
         "; sys.path.insert(0, os.path.dirname(p)); import velmir";
}

void emit_progress(EventSink& events, const char* step, const std::string& message) {
  events.emit("install-progress", nlohmann::ordered_json{{"step", step}, {"message", message}});
}

// Reads pip's standard output to its end, one "progress" event per non-blank line.
void forward_pip_output(EventSink& events, UniqueFd out) {
  LineReader lines(std::move(out));
  Line line;
  auto send = [&] {
    std::string text = utf8_lossy(line.without_cr());
    std::string_view trimmed = trim_unicode_space(text);
    if (!trimmed.empty()) emit_progress(events, "progress", std::string(trimmed));
  };
  // Each fill is drained of its whole lines before the next one; the loop ends at the first fill
  // that brings no data, and take_rest then sends a last line that had no newline.
  for (;;) {
    const LineReader::Fill how = lines.fill();
    while (lines.next_line(line)) send();
    if (how != LineReader::Fill::data) break;
  }
  if (lines.take_rest(line)) send();
}

}  // namespace

// Example: "Python 3.11.4rc1" keeps the run "3.11.4" and gives 3, 11, 4, accepted. An empty or
// out-of-range piece is skipped rather than counted, so "3..9" gives 3 and 9.
PythonVersion parse_python_version(std::string_view text) {
  if (text.starts_with("Python ")) text.remove_prefix(7);
  size_t run = 0;
  while (run < text.size() && ((text[run] >= '0' && text[run] <= '9') || text[run] == '.')) ++run;
  text = text.substr(0, run);

  std::vector<uint32_t> numbers;
  while (true) {
    size_t dot = text.find('.');
    std::string_view piece = text.substr(0, dot);
    uint32_t v = 0;
    auto r = std::from_chars(piece.data(), piece.data() + piece.size(), v);
    if (!piece.empty() && r.ec == std::errc() && r.ptr == piece.data() + piece.size()) numbers.push_back(v);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  // Fewer than two numbers gives the default value, which is not accepted.
  if (numbers.size() < 2) return {};
  PythonVersion v{false, numbers[0], numbers[1], numbers.size() > 2 ? numbers[2] : 0};
  // Accepted means 3.10 or later, or any major version above 3.
  v.accepted = v.major > 3 || (v.major == 3 && v.minor >= 10);
  return v;
}

PythonProbe python_version_probe() {
  // --version answers before the interpreter imports anything, so no folder is searched.
  auto out = run_to_end(python_command().arg("--version"));
  // An interpreter that did not start or exited nonzero gives found false and an empty version.
  if (!out || !out->success()) return {};
  std::string text(trim_unicode_space(utf8_lossy(out->out)));
  // Some interpreters print their version on standard error, so that is used when standard output
  // is empty.
  if (text.empty()) text = std::string(trim_unicode_space(utf8_lossy(out->err)));
  return {true, std::move(text)};
}

// Problems are checked in order (no interpreter, version too old, pip missing), and an empty
// string means there is nothing to hint.
std::string install_hint(const PythonProbe& probe, bool version_ok, bool pip_checked, bool pip_ok) {
  if (!probe.found)
    return std::string("推荐安装 Python ") + kMinPythonVersion + "+\nsudo apt install python3 python3-pip 或 " +
           kPythonDownloadUrl;
  if (!version_ok) return "Python 版本过低：" + probe.version + "，需要 Python " + kMinPythonVersion + "+";
  if (pip_checked && !pip_ok) return "pip 未找到，请执行：python3 -m ensurepip --upgrade";
  return "";
}

EnvironmentStatus run_environment_checks() {
  EnvironmentStatus s;
  const PythonProbe probe = python_version_probe();
  s.python_ok = probe.found;
  s.python_version = probe.version;
  // python_ok only says an interpreter answered; python_version_ok also needs the parsed version
  // to be accepted.
  s.python_version_ok = probe.found && parse_python_version(probe.version).accepted;
  // The pip, agent and dependency checks run whenever an interpreter answered, even a too-old one,
  // each as its own child; otherwise they stay false.
  if (probe.found) {
    s.pip_available = child_succeeds(python_pip().arg("--version"));
    s.velmir_ok = child_succeeds(python_script(agent_import_check()));
    s.deps_ok = child_succeeds(python_script(kDependencyImportCheck));
  }
  s.install_hint = install_hint(probe, s.python_version_ok, true, s.pip_available);
  return s;
}

nlohmann::ordered_json environment_status_json(const EnvironmentStatus& s) {
  return nlohmann::ordered_json{{"python_ok", s.python_ok},
                                {"python_version", s.python_version},
                                {"python_version_ok", s.python_version_ok},
                                {"velmir_ok", s.velmir_ok},
                                {"deps_ok", s.deps_ok},
                                {"pip_available", s.pip_available},
                                {"install_hint", s.install_hint}};
}

CommandResult check_environment() { return environment_status_json(run_environment_checks()); }

CommandResult quick_check_environment() {
  const PythonProbe probe = python_version_probe();
  EnvironmentStatus s;
  // Unlike the full check, python_ok here is false for an interpreter that is too old. The pip,
  // agent and dependency fields stay false, and the hint never names pip.
  s.python_ok = s.python_version_ok = probe.found && parse_python_version(probe.version).accepted;
  s.python_version = probe.version;
  s.install_hint = install_hint(probe, s.python_version_ok, false, false);
  return environment_status_json(s);
}

CommandResult install_dependencies(EventSink& events) { return install_dependencies_via(events, kPipMirrorIndex); }

CommandResult install_dependencies_via(EventSink& events, std::string_view mirror_index) {
  // The package is pinned to the client's own version.
  const std::string requirement = std::string("velmir==") + kAppVersion;
  cmd_log().info("Installing deps via: {}", requirement);
  emit_progress(events, "start", "安装依赖 (" + requirement + " )...");

  (void)run_to_end(python_pip().arg("install").arg("--upgrade").arg("pip"));

  // The first attempt adds no arguments and so uses pip's default index, and the second adds -i
  // with the mirror. The loop stops at the first success.
  const std::vector<std::vector<std::string>> attempts = {{}, {"-i", std::string(mirror_index)}};
  std::string last_error;
  bool installed = false;
  for (size_t i = 0; i < attempts.size() && !installed; ++i) {
    if (i > 0) emit_progress(events, "progress", "使用镜像源重试 (第" + std::to_string(i + 1) + "次)...");
    Command pip = python_pip();
    pip.arg("install").arg(requirement);
    for (const auto& extra : attempts[i]) pip.arg(extra);
    // pip never reads input here, and its standard error is thrown away at the source so a full pipe
    // can never stall it.
    pip.in = Stdio::null;
    pip.out = Stdio::pipe;
    pip.err = Stdio::null;
    auto spawned = Process::spawn(pip);
    if (!spawned) {
      last_error = "启动 pip 失败: " + spawned.error().message;
      continue;
    }
    Process& child = spawned.value();
    // Standard output is read to its end before the wait, so pip cannot block on a full pipe while
    // the client waits for it.
    forward_pip_output(events, std::move(child.stdout_pipe()));
    const int status = child.wait();
    // A negative status means the wait itself failed, and errno is read right after it.
    if (status < 0) {
      last_error = "pip 执行失败: " + system_error_text(errno);
      continue;
    }
    // The exit status is judged by ProcessOutput's own success rule, the same one child_succeeds
    // uses, with empty captured output.
    if (!ProcessOutput{status, {}, {}}.success()) {
      last_error = "pip install 失败";
      continue;
    }
    installed = true;
  }

  if (!installed) {
    emit_progress(events, "error", "依赖安装失败，请手动执行：pip3 install " + requirement);
    // The error text is that of the last attempt that failed.
    return make_error(last_error);
  }
  // A successful pip run is confirmed by rerunning every check, and only deps_ok decides. Success
  // answers JSON null.
  if (run_environment_checks().deps_ok) {
    emit_progress(events, "done", "✅ 所有依赖安装完成，环境就绪！");
    return nlohmann::ordered_json(nullptr);
  }
  emit_progress(events, "error", "部分依赖仍未安装成功，请手动尝试：pip install velmir");
  return make_error("部分依赖仍缺失");
}

CommandResult validate_api_key(const std::string& api_key, const std::string& model,
                               const std::optional<std::string>& base_url) {
  cmd_log().info("Validating API key for model: {}", model);
  const fs::path source = detect_velmir_source_path();
  cmd_log().info("Velmir source path: {}", quoted_form(source));
  const std::string config_dir = path_text(user_config_dir());

  // Every value enters the script as a Python string literal. BASE_URL_STATEMENT is either a whole
  // statement setting LLM_API_URL or empty when no base URL is given.
  const std::string script = fill_script_template(
      embedded_file("validate_api_key.py"),
      {{"VELMIR_PATH", python_string_literal(path_text(source))},
       {"API_KEY", python_string_literal(api_key)},
       {"MODEL", python_string_literal(model)},
       {"BASE_URL_STATEMENT", base_url ? "os.environ['LLM_API_URL'] = " + python_string_literal(*base_url) : ""},
       {"CONFIG_DIR", python_string_literal(config_dir)}});

  auto out = run_to_end(python_script(script));
  // Only a failure to run is an error here; output from a nonzero exit is still judged by its
  // verdict line.
  if (!out) return make_error("Failed to run validation: " + out.error().message);

  const std::string text = utf8_lossy(out->out);
  cmd_log().info("Validation result: {}", cut_at_char_boundary(text, 300));

  return validation_result(text);
}

nlohmann::ordered_json validation_result(std::string_view text) {
  std::string verdict;
  size_t start = 0;
  // The test against size() also examines the empty line after a trailing newline. Each line loses
  // its CR and outer spaces, and the first verdict line wins.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_unicode_space(line);
    if (line == "VALID" || line == "INVALID" || line == "TIMEOUT" || line.starts_with("ERROR:")) {
      verdict = line;
      break;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }

  nlohmann::json answer;
  if (verdict == "VALID") {
    answer["valid"] = true;
    return nlohmann::ordered_json(answer);
  }
  answer["valid"] = false;
  if (verdict == "INVALID") {
    answer["error"] = "Invalid API key or model";
  } else if (verdict == "TIMEOUT") {
    answer["error"] = "Request timeout";
  } else if (verdict.starts_with("ERROR:")) {
    std::string message;
    std::string_view rest = verdict;
    // Every "ERROR:" is cut out of the verdict. Example: "ERROR: ERROR: quota" builds "  quota",
    // which trims to "quota".
    for (size_t at; (at = rest.find("ERROR:")) != std::string_view::npos; rest.remove_prefix(at + 6))
      message.append(rest.substr(0, at));
    message.append(rest);
    answer["error"] = std::string(trim_unicode_space(message));
  } else {
    // Output with no verdict line, empty output included, lands here.
    answer["error"] = "Validation failed, check API key and model settings";
  }
  return nlohmann::ordered_json(answer);
}

}  // namespace velmir
