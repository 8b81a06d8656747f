/*
 * Asks the package index for the newest published version and compares it with the running
 * client's version in semantic-version order. When the published version is newer, the result is
 * an object holding that version, the disk image's address on the download site, a short note and
 * the upload time of the release's first file; otherwise the result is null. The answer is capped
 * in size and nesting before it is parsed, and each step into the JSON checks the node's kind, so
 * a malformed answer becomes an error or an empty field.
 */
#include "commands/updates/update_check.h"

#include "base/http_client.h"
#include "base/json/util.h"
#include "base/semver.h"
#include "core/external_addresses.h"
#include "core/logging.h"
#include "core/version.h"

namespace velmir {

std::string update_file_name(std::string_view version) { return "Velmir_" + std::string(version) + "_aarch64.dmg"; }

std::string update_download_url(std::string_view version) {
  return std::string(kMakerSiteUrl) + "/download/velmir-desktop/" + update_file_name(version);
}

namespace {

// The index's answer lists the package's releases and their files: a few KB now, with room for many
// years of releases. Anything larger is refused before it is held whole.
constexpr size_t kIndexAnswerMaxBytes = 1 << 20;

// The upload time of the release's first file, or "" when any step of the way is missing.
std::string first_upload_time(const nlohmann::json& doc, const std::string& version) {
  auto releases = doc.find("releases");
  if (releases == doc.end() || !releases->is_object()) return "";
  auto files = releases->find(version);
  if (files == releases->end() || !files->is_array() || files->empty()) return "";
  const auto& first = files->front();
  if (!first.is_object()) return "";
  auto time = first.find("upload_time");
  if (time == first.end() || !time->is_string()) return "";
  return time->get<std::string>();
}

}  // namespace

CommandResult check_for_updates_at(std::string_view index_base) {
  cmd_log().info("Checking for updates (local: {})", kAppVersion);
  HttpClient client({"User-Agent: Velmir Desktop", "Accept: application/json"}, HttpLimits{});
  auto body = client.get_text(std::string(index_base) + "/pypi/velmir/json", kIndexAnswerMaxBytes);
  if (!body) return make_error("网络请求失败: " + body.error().description);

  // Nesting is measured on the raw text first, so a deeply nested answer is refused as an error
  // before the parser ever recurses into it.
  if (!json_nesting_within(body.value())) return make_error("解析 PyPI 响应失败: " + std::string(kJsonTooDeep));
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(body.value());
  } catch (const nlohmann::json::exception& e) {
    return make_error(std::string("解析 PyPI 响应失败: ") + e.what());
  }

  std::string latest;
  if (doc.is_object()) {
    auto info = doc.find("info");
    if (info != doc.end() && info->is_object()) {
      auto version = info->find("version");
      if (version != info->end() && version->is_string()) latest = version->get<std::string>();
    }
  }
  // A missing, non-object or non-string info.version ends here, before any version comparison
  // takes place.
  if (latest.empty()) return make_error("无法获取 PyPI 版本");

  // "Not greater" covers both equal and older versions, so a local build ahead of the index (2.1.0
  // against 2.0.3, say) reports no update.
  if (!(parse_semver(latest) > parse_semver(kAppVersion))) {
    cmd_log().info("Already up to date: {}", kAppVersion);
    return nlohmann::ordered_json(nullptr);
  }

  std::string download_url = update_download_url(latest);
  // This is "" when the releases map has no entry for the latest version, so pub_date may be empty
  // while the other fields are filled.
  std::string pub_date = first_upload_time(doc, latest);
  cmd_log().info("Update available: {} (download: {})", latest, download_url);
  nlohmann::ordered_json info;
  info["version"] = latest;
  info["download_url"] = download_url;
  info["notes"] = "Velmir " + latest + " available";
  info["pub_date"] = pub_date;
  return info;
}

}  // namespace velmir
