/*
 * Downloads a version's disk image to a target path by trying each source of a DownloadPlan in
 * order. download_update_with claims the target so that only one download writes it, removes any
 * old file there, and hands each source to Download::try_source. That method probes the source
 * with HEAD, refuses sizes over max_bytes and makes up to three attempts. Each attempt streams the
 * body into a pid-suffixed partial file (fetch) and renames it over the target once its size
 * checks out (place). Every failure overwrites last_failure, which becomes the error text when all
 * sources fail; progress events are emitted along the way, and their failures are ignored.
 */
#include "commands/updates/update_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <optional>
#include <set>
#include <thread>

#include "base/files.h"
#include "base/mutex.h"
#include "base/text.h"
#include "commands/updates/update_check.h"
#include "core/external_addresses.h"
#include "core/logging.h"
#include "runtime/environment.h"
#include "runtime/process.h"

namespace velmir {

namespace fs = std::filesystem;

namespace {

// Read under the environment's lock: the first set_config may setenv on the main thread meanwhile.
std::optional<std::string> unicode_env(const char* name) {
  // A value that is not valid UTF-8 counts as unset, so update_download_path falls through to the
  // next candidate.
  auto v = get_environment_variable(name);
  if (!v || !is_valid_utf8(*v)) return std::nullopt;
  return v;
}

// Targets being written by a running download; a second download of the same file is refused.
Mutex claims_mu;
// Keys come from claim_key and are normalised absolute paths, so "a/../x.dmg" and "x.dmg" name the
// same entry when both are resolved from the same working directory.
std::set<std::string> claimed_targets VELMIR_GUARDED_BY(claims_mu);

// An RAII claim on a target: it is held only if the constructor inserted the key. The destructor
// releases only a claim it holds, so a refused second claim never erases the running download's
// entry.
class TargetClaim {
 public:
  explicit TargetClaim(std::string key) : key_(std::move(key)) {
    MutexLock lock(claims_mu);
    held_ = claimed_targets.insert(key_).second;
  }
  ~TargetClaim() {
    if (!held_) return;
    MutexLock lock(claims_mu);
    claimed_targets.erase(key_);
  }
  TargetClaim(const TargetClaim&) = delete;
  TargetClaim& operator=(const TargetClaim&) = delete;
  bool held() const { return held_; }

 private:
  std::string key_;
  bool held_ = false;
};

std::string claim_key(const fs::path& target) {
  std::error_code ec;
  fs::path abs = fs::absolute(target, ec);
  // If absolute() fails, the path is normalised as given instead.
  return (ec ? target : abs).lexically_normal().string();
}

// A write may take fewer bytes than it was given, so the loop advances past what was written. It
// repeats on EINTR and returns false on any other error, leaving errno for the caller.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Progress is advisory: a sink that fails must not stop the download.
void emit_quietly(EventSink& events, const nlohmann::ordered_json& payload) {
  try {
    events.emit("download-progress", payload);
  } catch (...) {
  }
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// The partial file is made new, never opened through a link planted at its name. A file left there
// (by a crash of an earlier run with the same pid) is removed, the link itself and not what it names,
// and creation tried once more. -1 with errno set when it cannot be made.
int create_partial(const fs::path& partial) {
  // O_CREAT with O_EXCL fails if anything already exists at the name, and O_NOFOLLOW refuses a
  // symlink, so a successful open is always a freshly created file.
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(partial.c_str(), kFlags, 0666);
  // unlink removes a symlink itself, not the file it points to. Creation is tried only once more,
  // so if the name reappears in between, the result is -1.
  if (fd < 0 && errno == EEXIST && ::unlink(partial.c_str()) == 0) fd = ::open(partial.c_str(), kFlags, 0666);
  return fd;
}

// This tells try_source what to do after an attempt: retry the same source, move on to the next
// source, or stop with success.
enum class Next { retry, next_source, done };

// events, version and target are references for the length of one download_update_with call, and
// they must outlive this object.
struct Download {
  EventSink& events;
  const std::string& version;
  const fs::path& target;
  // The body goes here first and becomes the target only once its size checks out, so a download cut
  // short by a crash never sits where install_update would open it.
  fs::path partial;
  HttpClient client;
  uint64_t max_bytes;
  // Each failing step overwrites this value; only the last one reaches the caller's error text.
  std::string last_failure = "no mirror attempted";

  // The failure text of a source whose image is larger than a download accepts.
  std::string too_large(size_t mirror, uint64_t size) {
    cmd_log().warn("Mirror {} offers {} bytes, more than the {} an update may have", mirror, size, max_bytes);
    return "文件过大: " + std::to_string(size) + " bytes, at most " + std::to_string(max_bytes);
  }

  void emit_progress(uint64_t downloaded, uint64_t total) {
    nlohmann::ordered_json p;
    p["downloaded"] = downloaded;
    p["total"] = total;
    // This is called only when total is nonzero. For example, 52428800 of 209715200 bytes gives a
    // percent of 25.
    p["percent"] = std::round(static_cast<double>(downloaded) * 100.0 / static_cast<double>(total));
    p["version"] = version;
    emit_quietly(events, p);
  }

  void emit_finished(uint64_t downloaded, uint64_t total) {
    nlohmann::ordered_json p;
    p["downloaded"] = downloaded;
    p["total"] = total;
    p["percent"] = 100.0;
    p["version"] = version;
    p["done"] = true;
    p["path"] = path_text(target);
    emit_quietly(events, p);
  }

  // Both counters start at zero on every attempt, because a failed fetch removes the partial file
  // and the next attempt writes it again from the start.
  Next attempt(size_t mirror, int attempt_no, const std::string& url, uint64_t expected) {
    uint64_t total = 0;
    uint64_t written = 0;
    if (auto next = fetch(mirror, attempt_no, url, expected, total, written)) return *next;
    return place(written, total);
  }

  // Writes the body into the partial file: nothing when it is all on disk (written bytes of total, 0 when
  // unknown), else where to go next.
  std::optional<Next> fetch(size_t mirror, int attempt_no, const std::string& url, uint64_t expected, uint64_t& total,
                            uint64_t& written) {
    int fd = -1;
    std::optional<std::string> create_error, write_error;
    std::optional<uint64_t> oversize;

    auto on_response = [&](const HttpResponseHead& head) {
      // A size known from HEAD is taken as the expected total, and GET's Content-Length is used
      // only when HEAD gave none.
      total = expected != 0 ? expected : parse_content_length(head.content_length);
      // The larger of the two announced sizes is checked, so a GET announcing more than its HEAD
      // did is still refused. Returning false stops the stream before any body is read.
      const uint64_t announced = std::max(total, parse_content_length(head.content_length));
      if (announced > max_bytes) {
        oversize = announced;
        return false;
      }
      if (total != 0)
        cmd_log().info("Download size: {} bytes ({:.1f} MB)", total, static_cast<double>(total) / 1048576.0);
      fd = create_partial(partial);
      if (fd < 0) {
        create_error = system_error_text(errno);
        return false;
      }
      return true;
    };
    auto on_piece = [&](std::string_view piece) {
      // Comparing against max_bytes - written cannot overflow, since written never exceeds
      // max_bytes. For example, with 10 bytes of room left, a 16-byte piece is refused and
      // oversize is set to written + 16.
      if (piece.size() > max_bytes - written) {
        oversize = written + piece.size();
        return false;
      }
      if (!write_all(fd, piece)) {
        write_error = system_error_text(errno);
        return false;
      }
      written += piece.size();
      if (total != 0) emit_progress(written, total);
      return true;
    };

    auto got = client.get_stream(url, on_response, on_piece);
    // Oversize is checked first because a callback that returns false also makes get_stream fail.
    // An oversized source is skipped, not retried.
    if (oversize) {
      if (fd >= 0) ::close(fd);
      remove_quietly(partial);
      last_failure = too_large(mirror, *oversize);
      return Next::next_source;
    }
    // If the partial file cannot be created, retrying this source would meet the same problem, so
    // the next source is tried.
    if (!got && create_error) {
      last_failure = "创建文件失败: " + *create_error;
      return Next::next_source;
    }
    // When in_body is false, the request failed before any body arrived. Transient failures are
    // retried on this source, and all others move on to the next source.
    if (!got && !got.error().in_body) {
      const HttpFailure& f = got.error().failure;
      cmd_log().warn("Mirror {} GET failed (attempt {}/3): {}", mirror, attempt_no, f.description);
      last_failure = f.description;
      return f.transient() ? Next::retry : Next::next_source;
    }
    if (got) {
      // Data the kernel still holds is not on disk yet; a failure here is a failed write.
      if (::fsync(fd) != 0 && errno != EINVAL) write_error = system_error_text(errno);
    }
    // An error from close is kept only when nothing failed earlier, so the first cause is the one
    // reported.
    if (::close(fd) != 0 && !write_error && got) write_error = system_error_text(errno);
    // A body cut off mid-stream, or a failed write, is retried on the same source after the
    // partial file is removed.
    if (!got || write_error) {
      std::string text = write_error ? "写入文件失败: " + *write_error
                                     : "读取下载流失败: " + got.error().failure.description;
      cmd_log().warn("Download interrupted (mirror {}, attempt {}/3): {}", mirror, attempt_no, text);
      remove_quietly(partial);
      last_failure = std::move(text);
      return Next::retry;
    }
    return std::nullopt;
  }

  // The fetched partial file becomes the target once its size checks out.
  Next place(uint64_t written, uint64_t total) {
    cmd_log().info("Download complete: {} ({} bytes)", quoted_form(target), written);
    std::error_code ec;
    // If the size cannot be read, it counts as 0, which then fails one of the two size checks
    // below.
    uintmax_t size = fs::file_size(partial, ec);
    if (ec) size = 0;
    // With a known total, any difference, whether shorter or longer, sends the download on to the
    // next source.
    if (total != 0 && size != total) {
      cmd_log().warn("Size mismatch: expected {} got {}, trying next mirror", total, size);
      remove_quietly(partial);
      last_failure = "文件大小不匹配: expected " + std::to_string(total) + " got " + std::to_string(size);
      return Next::next_source;
    }
    // When no size was announced, a body under 4194304 bytes (4 MiB) is rejected as too small to
    // be the image.
    if (total == 0 && size < 4194304) {
      cmd_log().warn("File too small: {} bytes, trying next mirror", size);
      remove_quietly(partial);
      last_failure = "文件过小: " + std::to_string(size) + " bytes";
      return Next::next_source;
    }
    // The partial file sits in the target's own folder, so the rename stays within one directory
    // and replaces the target in one step.
    fs::rename(partial, target, ec);
    if (ec) {
      remove_quietly(partial);
      last_failure = "写入文件失败: " + system_error_text(ec.value());
      return Next::next_source;
    }
    emit_finished(written, total);
    return Next::done;
  }

  // True when this source delivered the file.
  bool try_source(size_t mirror, size_t count, const std::string& url, std::chrono::milliseconds pause) {
    cmd_log().info("Trying mirror {}/{}: {}", mirror, count, url);
    // If the HEAD probe fails, the source is skipped without ever attempting a GET.
    auto probe = client.head(url);
    if (!probe) {
      cmd_log().warn("Mirror {} HEAD failed: {}", mirror, probe.error().description);
      last_failure = probe.error().description;
      return false;
    }
    // When HEAD gives no length, expected is 0, and fetch then relies on the GET's Content-Length.
    uint64_t expected = parse_content_length(probe->content_length);
    cmd_log().info("Mirror {} HEAD OK, Content-Length: {}", mirror, expected);
    if (expected > max_bytes) {
      last_failure = too_large(mirror, expected);
      return false;
    }
    for (int attempt_no = 1; attempt_no <= 3; ++attempt_no) {
      // Each retry first waits retry_pause and then probes again; a failed probe ends this source.
      if (attempt_no > 1) {
        cmd_log().info("Retry {}/3 for mirror {}", attempt_no, mirror);
        std::this_thread::sleep_for(pause);
        auto again = client.head(url);
        if (!again) {
          cmd_log().warn("Mirror {} HEAD failed on retry: {}", mirror, again.error().description);
          return false;
        }
      }
      switch (attempt(mirror, attempt_no, url, expected)) {
        case Next::done: return true;
        case Next::next_source: return false;
        case Next::retry: break;
      }
    }
    // After three failed attempts, the partial name is cleared before the caller moves on to the
    // next source.
    remove_quietly(partial);
    return false;
  }
};

}  // namespace

fs::path update_download_path(std::string_view version) {
  fs::path home;
  if (auto h = unicode_env("HOME")) home = *h;
  else if (auto p = unicode_env("USERPROFILE")) home = *p;
  else home = ".";
  return home / "Downloads" / update_file_name(version);
}

MirrorUrls build_mirror_urls(std::string_view version) {
  MirrorUrls m;
  m.file_name = update_file_name(version);
  const std::string in_repo = "/desktop/" + m.file_name;
  // The order of this list is the order in which the sources are tried, starting with the download
  // site.
  m.urls = {
      update_download_url(version),
      std::string(kCodeHostRawUrl) + "/main" + in_repo,
      std::string(kCodeHostProxyUrl) + std::string(kCodeHostRepoUrl) + "/raw/main" + in_repo,
      std::string(kCodeHostCdnUrl) + "@main" + in_repo,
  };
  return m;
}

DownloadPlan default_download_plan(std::string_view version) {
  DownloadPlan plan;
  plan.target = update_download_path(version);
  plan.sources = build_mirror_urls(version).urls;
  return plan;
}

CommandResult download_update_with(EventSink& events, const std::string& version, const DownloadPlan& plan) {
  const fs::path& target = plan.target;
  cmd_log().info("Downloading update {} -> {}", version, quoted_form(target));

  // The claim lives until this function returns, so a second call for the same path fails at once
  // while this one is still running.
  TargetClaim claim(claim_key(target));
  if (!claim.held()) return make_error("该更新正在下载中，请等待当前下载完成: " + path_text(target));

  std::error_code ec;
  if (target.has_parent_path()) create_private_dirs(target.parent_path(), ec);
  if (ec) return make_error("创建下载目录失败: " + system_error_text(ec.value()));
  // The old image is removed before any source is tried, so a download that fails leaves nothing
  // at the target.
  remove_quietly(target);

  fs::path partial = target;
  // For example, with target x.dmg and pid 4242 the partial file is x.dmg.4242.part, in the same
  // folder as the target.
  partial += "." + std::to_string(::getpid()) + ".part";
  Download d{events, version, target, partial, HttpClient({"User-Agent: Velmir Desktop"}, plan.limits), plan.max_bytes};
  for (size_t i = 0; i < plan.sources.size(); ++i) {
    // Sources are numbered from 1 for the logs; the first source that delivers the file ends the
    // loop.
    if (d.try_source(i + 1, plan.sources.size(), plan.sources[i], plan.retry_pause))
      return nlohmann::ordered_json(path_text(target));
  }

  // Only when every source has failed is the step "error" event sent to the page, alongside the
  // returned error.
  nlohmann::ordered_json failed;
  failed["step"] = "error";
  failed["message"] = "所有镜像源下载失败，请检查网络后重试";
  emit_quietly(events, failed);
  return make_error("所有镜像源下载失败: " + d.last_failure);
}

}  // namespace velmir
