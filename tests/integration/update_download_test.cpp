/*
 * Drives download_update_with against a shared local update server and checks three things: the
 * file left in a temporary Downloads folder, the events the sink received, and the HEAD/GET
 * sequence each source saw. Server options on each file URL control the size, the announced
 * lengths, failures, pauses and redirects. Each fixture instance gets its own home through plan.
 * source tokens from a suite-wide counter keep every source's request log apart, and tokens_
 * remembers this test's sources in order. OrderedSink keeps each payload's key order so the exact
 * event shape can be asserted. Separate tests cover the command bridge's version check, HTTPS
 * redirect rules and which files install_update agrees to open.
 */
#include "commands/updates/update_download.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commands/updates.h"
#include "integration/update_test_server.h"
#include "runtime/process.h"

namespace velmir {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Keeps each payload with its keys in the order they were sent.
class OrderedSink : public EventSink {
 public:
  // Guarded by mu_ because one test reads the sink while a download emits on another thread. Each
  // payload is parsed as ordered_json to keep its key order, and the raw text is kept for
  // byte-exact comparisons. A payload that is not JSON throws here.
  void emit_raw(const std::string& event, std::string payload) override {
    std::lock_guard lock(mu_);
    names_.push_back(event);
    payloads_.push_back(nlohmann::ordered_json::parse(payload));
    raw_.push_back(std::move(payload));
  }
  // Checks that every event name seen so far is download-progress, then returns a copy, so callers
  // can iterate while a download keeps emitting.
  std::vector<nlohmann::ordered_json> payloads() {
    std::lock_guard lock(mu_);
    for (const auto& n : names_) EXPECT_EQ(n, "download-progress");
    return payloads_;
  }
  std::vector<std::string> raw() {
    std::lock_guard lock(mu_);
    return raw_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> names_;
  std::vector<nlohmann::ordered_json> payloads_;
  std::vector<std::string> raw_;
};

// With ordered_json, iteration follows insertion order, so this lists keys in the order the
// emitter wrote them.
std::vector<std::string> keys(const nlohmann::ordered_json& o) {
  std::vector<std::string> k;
  for (auto it = o.begin(); it != o.end(); ++it) k.push_back(it.key());
  return k;
}

// Progress events are told apart only by lacking done, which the finished event carries, and step,
// which the error event carries.
bool is_progress(const nlohmann::ordered_json& p) { return !p.contains("done") && !p.contains("step"); }

std::vector<nlohmann::ordered_json> progress_of(const std::vector<nlohmann::ordered_json>& all) {
  std::vector<nlohmann::ordered_json> out;
  for (const auto& p : all)
    if (is_progress(p)) out.push_back(p);
  return out;
}

// The bytes the server sends for a body of n bytes.
std::string served_bytes(size_t n) {
  std::string s(n, '\0');
  // Byte i is i % 256, so the pattern repeats every 256 bytes. A comparison with it catches lost,
  // repeated or reordered pieces, except for shifts by a multiple of 256.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 256);
  return s;
}

class UpdateDownload : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = std::make_unique<test::UpdateServer>(); }
  static void TearDownTestSuite() { server.reset(); }

  // A file source under its own token, so its requests can be read back alone.
  std::string source(const std::string& options) {
    // next_token is suite-wide while tokens_ is per test, so methods_of(0) always means the first
    // source() call of the running test.
    std::string token = "src" + std::to_string(next_token++);
    tokens_.push_back(token);
    return server->file_url(token, options);
  }
  // "HEAD GET ..." for the n-th source made by this test.
  std::string methods_of(size_t n) {
    std::string out;
    // Methods are joined in request order with single spaces. A source never asked gives an empty
    // string, and tokens_.at throws for an index this test never made.
    for (const auto& r : server->requests(tokens_.at(n)))
      out += (out.empty() ? "" : " ") + r["method"].get<std::string>();
    return out;
  }
  DownloadPlan plan(std::vector<std::string> sources) {
    DownloadPlan p;
    // The Downloads folder is not created here. Tests rely on the download creating it, or on
    // finding it empty.
    p.target = home_.path() / "Downloads" / "Velmir_1.9.0_aarch64.dmg";
    p.sources = std::move(sources);
    return p;
  }
  // What the Downloads folder holds, by name.
  std::vector<std::string> downloads() {
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code overload ends the loop when Downloads is missing instead of throwing, so a
    // failed run that removed everything reads as empty.
    for (const auto& e : fs::directory_iterator(home_.path() / "Downloads", ec)) names.push_back(e.path().filename());
    return names;
  }

  static std::unique_ptr<test::UpdateServer> server;
  static int next_token;
  test::TempDir home_;
  std::vector<std::string> tokens_;
  OrderedSink sink_;
};
std::unique_ptr<test::UpdateServer> UpdateDownload::server;
int UpdateDownload::next_token = 0;

// One 200000-byte source. The file must be complete, the returned path must be the target, and the
// folder must hold only the final name, so no partial file is left behind.
TEST_F(UpdateDownload, SuccessSendsProgressThenFinished) {
  auto p = plan({source("size=200000")});
  auto r = download_update_with(sink_, "1.9.0", p);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r.value(), p.target.string());
  EXPECT_EQ(test::read_file(p.target), served_bytes(200000));
  EXPECT_EQ(downloads(), std::vector<std::string>{"Velmir_1.9.0_aarch64.dmg"});

  auto events = sink_.payloads();
  ASSERT_GE(events.size(), 5u);  // 200000 bytes arrive in at least four pieces of 64 KiB
  uint64_t before = 0;
  // Every event but the last is progress. Each must have exactly these four keys in this order,
  // and must advance by at most one 65536-byte piece.
  for (size_t i = 0; i + 1 < events.size(); ++i) {
    const auto& e = events[i];
    ASSERT_EQ(keys(e), (std::vector<std::string>{"downloaded", "total", "percent", "version"})) << e.dump();
    uint64_t downloaded = e["downloaded"];
    EXPECT_GT(downloaded, before);
    EXPECT_LE(downloaded - before, 65536u);
    before = downloaded;
    EXPECT_EQ(e["total"], 200000);
    EXPECT_TRUE(e["percent"].is_number_float());
    // percent is downloaded / total * 100, rounded, but sent as a float. With total 200000 that is
    // downloaded / 2000, so 65536 gives 32.768 and then 33.0.
    EXPECT_EQ(e["percent"].get<double>(), std::round(static_cast<double>(downloaded) / 2000.0));
    EXPECT_EQ(e["version"], "1.9.0");
  }
  // The progress ends at the full size. The finished event repeats those fields and then adds done
  // and path; it is checked as raw text so that 100.0 keeps its decimal point.
  EXPECT_EQ(before, 200000u);
  EXPECT_EQ(sink_.raw().back(),
            R"({"downloaded":200000,"total":200000,"percent":100.0,"version":"1.9.0","done":true,"path":")" +
                p.target.string() + R"("})");
}

// A name left at the partial file (a link someone planted, live or dangling, or a crashed run's file)
// is replaced, never written through.
TEST_F(UpdateDownload, ThePartialFileIsMadeNewAndNeverWrittenThroughALink) {
  test::TempDir elsewhere;
  const fs::path victim = elsewhere.path() / "victim";
  const fs::path absent = elsewhere.path() / "absent";
  for (int planted = 0; planted < 3; ++planted) {
    SCOPED_TRACE(planted);
    auto p = plan({source("size=200000")});
    fs::create_directories(p.target.parent_path());
    fs::remove(p.target);
    test::write_file(victim, "the user's own file");
    fs::path partial = p.target;
    // The partial name is the target plus .<pid>.part, so the test plants something at exactly the
    // name this process will use.
    partial += "." + std::to_string(::getpid()) + ".part";
    // Case 0 plants a link to an existing file, case 1 a dangling link, case 2 a stale regular
    // file. The download must finish without changing victim or creating absent.
    if (planted == 0) fs::create_symlink(victim, partial);
    if (planted == 1) fs::create_symlink(absent, partial);
    if (planted == 2) test::write_file(partial, "left by a crash");
    auto r = download_update_with(sink_, "1.9.0", p);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(test::read_file(p.target), served_bytes(200000));
    EXPECT_FALSE(fs::is_symlink(p.target));
    EXPECT_TRUE(test::read_file(victim) == "the user's own file") << "written through the link";
    EXPECT_FALSE(fs::exists(absent));
    EXPECT_EQ(downloads(), std::vector<std::string>{"Velmir_1.9.0_aarch64.dmg"});
  }
}

TEST_F(UpdateDownload, PercentRoundsHalvesAwayFromZero) {
  // The server writes 16 KiB pieces with a pause between them: 16384 of 3276800 is 0.5 percent.
  auto r = download_update_with(sink_, "1.9.0", plan({source("size=32768,headlen=3276800,slow=50")}));
  ASSERT_FALSE(r);  // the body is shorter than announced
  bool saw_half = false;
  for (const auto& e : progress_of(sink_.payloads())) {
    if (e["downloaded"] == 16384) {
      EXPECT_EQ(e["percent"].get<double>(), 1.0);
      saw_half = true;
    }
  }
  EXPECT_TRUE(saw_half);
}

TEST_F(UpdateDownload, RefusedHeadSkipsTheSourceWithoutAGet) {
  // A failed HEAD drops the first source with no GET at all. The second source is then probed and
  // fetched as usual.
  auto r = download_update_with(sink_, "1.9.0", plan({source("headfail=1"), source("size=1000")}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(methods_of(0), "HEAD");
  EXPECT_EQ(methods_of(1), "HEAD GET");
}

TEST_F(UpdateDownload, NotFoundMovesToTheNextSourceAtOnce) {
  // A 404 on the GET moves straight on, with no pause and no retry.
  auto r = download_update_with(sink_, "1.9.0", plan({source("get404"), source("size=1000")}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(methods_of(0), "HEAD GET");  // no retry, no second probe
}

TEST_F(UpdateDownload, RefusedConnectionIsRetriedAfterAPauseAndANewProbe) {
  auto started = Clock::now();
  // One refused GET causes a pause of at least 800 ms, then a fresh HEAD and a second GET on the
  // same source.
  auto r = download_update_with(sink_, "1.9.0", plan({source("refuse=1,size=1000")}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(800));
  // The GET is redirected to a closed port, so the refusal is a real one.
  EXPECT_EQ(methods_of(0), "HEAD GET HEAD GET");
}

TEST_F(UpdateDownload, ThreeRefusedConnectionsMoveToTheNextSource) {
  auto started = Clock::now();
  // After three refused GETs (two pauses, at least 1600 ms in all) the source is given up and the
  // next one delivers.
  auto r = download_update_with(sink_, "1.9.0", plan({source("refuse=3"), source("size=1000")}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(1600));
  EXPECT_EQ(methods_of(0), "HEAD GET HEAD GET HEAD GET");
}

TEST_F(UpdateDownload, FailedReprobeKeepsTheGetFailureAsTheLastText) {
  // The third HEAD fails, so the source ends after two GETs. The error still names the GET's
  // connection failure, and 405 does not appear in it.
  auto r = download_update_with(sink_, "1.9.0", plan({source("refuse=3,headfail=2")}));
  ASSERT_FALSE(r);
  EXPECT_EQ(methods_of(0), "HEAD GET HEAD");
  EXPECT_TRUE(r.error().starts_with("所有镜像源下载失败: Couldn't connect to server")) << r.error();
  EXPECT_EQ(r.error().find("405"), std::string::npos) << r.error();
}

TEST_F(UpdateDownload, InterruptedBodyIsRetriedFromTheStart) {
  struct Case {
    const char* options;
    std::chrono::seconds read_limit;
  };
  // The body breaks once mid-way: the connection is cut after 100000 bytes, or the server stalls
  // past the 1 s read limit. Both are followed by a re-probe and a full second fetch.
  const Case cases[] = {
      {"size=300000,cut=100000,cutcount=1", std::chrono::seconds(30)},
      {"size=300000,stall=4000,stallcount=1", std::chrono::seconds(1)},
  };
  for (const auto& c : cases) {
    OrderedSink sink;
    auto p = plan({source(c.options)});
    // limits.read bounds how long one read may wait for bytes. The stall case needs it shorter
    // than the server's pause.
    p.limits.read = c.read_limit;
    auto r = download_update_with(sink, "1.9.0", p);
    ASSERT_TRUE(r) << c.options << ": " << r.error();
    EXPECT_EQ(test::read_file(p.target), served_bytes(300000)) << c.options;
    EXPECT_EQ(methods_of(tokens_.size() - 1), "HEAD GET HEAD GET") << c.options;
    // The second attempt counts from zero again.
    auto progress = progress_of(sink.payloads());
    size_t restarts = 0;
    // A restart shows as one progress event whose downloaded count is below the one before it, and
    // exactly one restart is allowed.
    for (size_t i = 1; i < progress.size(); ++i)
      if (progress[i]["downloaded"] < progress[i - 1]["downloaded"]) ++restarts;
    EXPECT_EQ(restarts, 1u) << c.options;
  }
}

TEST_F(UpdateDownload, BodyCutShortOnEveryAttemptFailsAndLeavesNothing) {
  // Every attempt is cut at 1000 bytes. After three attempts the plan fails with the read-stream
  // text, and the partial file is gone.
  auto r = download_update_with(sink_, "1.9.0", plan({source("size=300000,cut=1000")}));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("所有镜像源下载失败: 读取下载流失败: ")) << r.error();
  EXPECT_EQ(methods_of(0), "HEAD GET HEAD GET HEAD GET");
  EXPECT_TRUE(downloads().empty());
}

TEST_F(UpdateDownload, BodyLongerThanAnnouncedPassesHundredPercentThenFailsTheSizeCheck) {
  // The probe announces 100000 while 200000 bytes arrive. Progress keeps counting against the
  // announced total up to 200 percent, and then the size check fails.
  auto r = download_update_with(sink_, "1.9.0", plan({source("size=200000,headlen=100000")}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "所有镜像源下载失败: 文件大小不匹配: expected 100000 got 200000");
  auto progress = progress_of(sink_.payloads());
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back()["percent"].get<double>(), 200.0);
  EXPECT_EQ(progress.back()["total"], 100000);
  EXPECT_EQ(methods_of(0), "HEAD GET");  // a size mismatch moves on without retrying
  EXPECT_TRUE(downloads().empty());
}

TEST_F(UpdateDownload, SizeRulesForKnownAndUnknownTotals) {
  struct Case {
    const char* options;
    bool accepted;
    size_t progress_events_at_least;  // 0: none at all
    uint64_t finished_total;
    const char* failure;
  };
  // A known total sends progress: 3145728 bytes in pieces of at most 65536 needs at least 48
  // events. With no length anywhere, no progress is sent, and only bodies of at least 4194304
  // bytes are accepted.
  const Case cases[] = {
      // Known from the probe, or from the GET when the probe has none.
      {"size=3145728", true, 48, 3145728, nullptr},
      {"size=100000,headlen=none", true, 2, 100000, nullptr},
      // Unknown: at least 4 MiB.
      {"size=1000,headlen=none,getlen=none", false, 0, 0, "所有镜像源下载失败: 文件过小: 1000 bytes"},
      {"size=4194304,headlen=none,getlen=none", true, 0, 0, nullptr},
  };
  for (const auto& c : cases) {
    OrderedSink sink;
    auto p = plan({source(c.options)});
    auto r = download_update_with(sink, "1.9.0", p);
    auto events = sink.payloads();
    auto progress = progress_of(events);
    // Zero in the table means no progress events at all, not merely at least zero.
    if (c.progress_events_at_least == 0) EXPECT_TRUE(progress.empty()) << c.options;
    else EXPECT_GE(progress.size(), c.progress_events_at_least) << c.options;
    if (c.accepted) {
      ASSERT_TRUE(r) << c.options << ": " << r.error();
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(events.back()["total"], c.finished_total) << c.options;
      EXPECT_EQ(events.back()["done"], true) << c.options;
    } else {
      ASSERT_FALSE(r) << c.options;
      EXPECT_EQ(r.error(), c.failure);
      EXPECT_TRUE(downloads().empty()) << c.options;
    }
  }
}

TEST_F(UpdateDownload, TotalFailureSendsOneErrorEventAndLeavesNothingAtTheTarget) {
  // The first source fails its HEAD and the second returns 404. The error keeps the last source's
  // text, a single error event is sent, and the older file already at the target is removed.
  auto p = plan({source("headfail=1"), source("get404")});
  test::write_file(p.target, "an older image");
  auto r = download_update_with(sink_, "1.9.0", p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "所有镜像源下载失败: HTTP status 404 Not Found for url (" + p.sources[1] + ")");
  EXPECT_EQ(sink_.raw(),
            std::vector<std::string>{R"({"step":"error","message":"所有镜像源下载失败，请检查网络后重试"})"});
  EXPECT_TRUE(downloads().empty());
}

TEST_F(UpdateDownload, NoSourceAtAllKeepsTheInitialFailureText) {
  // No source is tried, so the error carries the text set before any attempt.
  auto r = download_update_with(sink_, "1.9.0", plan({}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "所有镜像源下载失败: no mirror attempted");
}

TEST_F(UpdateDownload, FolderThatCannotBeCreatedFailsBeforeAnyRequest) {
  // A regular file where the folder should be makes the folder impossible to create. The failure
  // comes before any event or request.
  test::write_file(home_.path() / "Downloads", "a file where the folder should be");
  auto r = download_update_with(sink_, "1.9.0", plan({source("size=1000")}));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("创建下载目录失败: ")) << r.error();
  EXPECT_TRUE(sink_.raw().empty());
  EXPECT_TRUE(server->requests(tokens_[0]).empty());
}

TEST_F(UpdateDownload, SecondDownloadOfTheSameTargetIsRefusedWhileTheFirstRuns) {
  auto p = plan({source("size=300000,slow=100")});
  // The first download runs on another thread against a slow source. The main thread polls the
  // shared sink for up to 20 s until the first event shows it is writing.
  auto first = std::async(std::launch::async, [&] { return download_update_with(sink_, "1.9.0", p); });
  // Wait for the first piece: the download is then writing.
  auto deadline = Clock::now() + std::chrono::seconds(20);
  while (sink_.raw().empty() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(sink_.raw().empty());
  // Nothing half-written sits at the target meanwhile.
  EXPECT_FALSE(fs::exists(p.target));

  OrderedSink other;
  // While the first download runs, a second one for the same target fails at once. Its error names
  // the target and it sends no events.
  auto second = download_update_with(other, "1.9.0", p);
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().find(p.target.string()), std::string::npos) << second.error();
  EXPECT_TRUE(other.raw().empty());

  auto r = first.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(test::read_file(p.target), served_bytes(300000));
  // Once the first has ended the same target can be fetched again.
  EXPECT_TRUE(download_update_with(other, "1.9.0", plan({source("size=1000")})));
}

TEST_F(UpdateDownload, UserProfileHomeAndALeadingVReachTheFileName) {
  // With HOME unset, update_download_path falls back to USERPROFILE's Downloads. The leading v
  // stays in both the file name and the event version.
  test::ScopedEnv home("HOME", std::nullopt);
  test::ScopedEnv profile("USERPROFILE", home_.path().string());
  DownloadPlan p;
  p.target = update_download_path("v1.9.0");
  std::string token = "src" + std::to_string(next_token++);
  // The third argument names the served file as build_mirror_urls names it for v1.9.0.
  p.sources = {server->file_url(token, "size=1000", build_mirror_urls("v1.9.0").file_name)};
  auto r = download_update_with(sink_, "v1.9.0", p);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r.value(), (home_.path() / "Downloads" / "Velmir_v1.9.0_aarch64.dmg").string());
  EXPECT_EQ(sink_.payloads().back()["version"], "v1.9.0");
}

TEST(DownloadUpdateCommand, RefusesAVersionThatWouldLeaveTheDownloadsFolder) {
  test::FakeHome home;
  test::write_file(home.path() / "x_aarch64.dmg", "not ours to delete");
  OrderedSink sink;
  // One version climbs out with a path separator and "..", the other carries an embedded NUL; the
  // explicit length 7 keeps the \0. Both are refused before any event, folder or file change.
  for (const std::string& version : {std::string("1/../../x"), std::string("1.9.0\0x", 7)}) {
    auto r = test::invoke("download_update", {{"version", version}, {"url", ""}}, &sink);
    ASSERT_FALSE(r) << version;
    EXPECT_EQ(r.error(), "无效的版本号: " + version);
  }
  EXPECT_TRUE(sink.raw().empty());
  EXPECT_TRUE(fs::exists(home.path() / "x_aarch64.dmg"));
  EXPECT_FALSE(fs::exists(home.path() / "Downloads"));
}

// max_bytes is 150000 in each case, and each case exceeds it in a different way.
TEST_F(UpdateDownload, AnImageLargerThanAnUpdateMayBeIsNeverKept) {
  // Refused up front when a length says so, cut off when the body grows past it; nothing stays behind.
  struct Case {
    const char* options;
    const char* methods;  // what the source was asked
    uint64_t reported;    // the size the failure names
  } cases[] = {
      {"size=200000", "HEAD", 200000},                                       // the probe announces it
      {"size=200000,headlen=none", "HEAD GET", 200000},                      // the GET announces it
      {"size=100,headlen=none,getlen=300000,body=100", "HEAD GET", 300000},  // announced, never sent
      {"size=300000,headlen=none,getlen=none", "HEAD GET", 0},               // only the body says so
      {"size=100000,headlen=50000,getlen=none,body=300000", "HEAD GET", 0},  // a probe that lies low
  };
  for (const auto& c : cases) {
    OrderedSink sink;
    auto p = plan({source(c.options), source("size=1000")});
    p.max_bytes = 150000;
    auto r = download_update_with(sink, "1.9.0", p);
    ASSERT_TRUE(r) << c.options << ": " << r.error();  // the next source delivers
    // tokens_.size() - 2 is the first of the two sources made for this case.
    EXPECT_EQ(methods_of(tokens_.size() - 2), c.methods) << c.options;
    EXPECT_EQ(downloads(), std::vector<std::string>{"Velmir_1.9.0_aarch64.dmg"}) << c.options;
    EXPECT_EQ(test::read_file(p.target), served_bytes(1000)) << c.options;

    // On its own the oversized source fails the whole plan. The error gives the announced length
    // where there is one; where only the body grows past the bound (0 in the table), only its
    // prefix is checked.
    auto alone = plan({source(c.options)});
    alone.max_bytes = 150000;
    auto refused = download_update_with(sink, "1.9.0", alone);
    ASSERT_FALSE(refused) << c.options;
    if (c.reported != 0)
      EXPECT_EQ(refused.error(),
                "所有镜像源下载失败: 文件过大: " + std::to_string(c.reported) + " bytes, at most 150000");
    else EXPECT_TRUE(refused.error().starts_with("所有镜像源下载失败: 文件过大: ")) << refused.error();
    EXPECT_TRUE(downloads().empty()) << c.options;
  }
  // Without an override the bound is 2 << 30 bytes, that is 2 GiB.
  EXPECT_EQ(default_download_plan("1.9.0").max_bytes, uint64_t{2} << 30);
}

// A certificate for 127.0.0.1 made by the system's openssl, for a local HTTPS source.
struct LocalCertificate {
  test::TempDir dir;
  // cert and key are built from dir, so dir must stay declared first, since members are
  // initialised in declaration order.
  std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
  bool made = false;
  LocalCertificate() {
    Command c("openssl");
    for (const char* a : {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                          "-addext", "subjectAltName=IP:127.0.0.1", "-keyout"})
      c.arg(a);
    c.arg(key).arg("-out").arg(cert);
    auto out = run_to_end(c);
    made = out && out->success();
  }
};

TEST(UpdateRedirects, AnHttpsSourceIsNeverFollowedToPlainHttp) {
  LocalCertificate tls;
  if (!tls.made) GTEST_SKIP() << "openssl could not make a certificate";
  test::UpdateServer plain;
  test::UpdateServer secure(std::make_pair(tls.cert, tls.key));
  test::TempDir home;
  OrderedSink sink;
  DownloadPlan p;
  p.target = home / "Downloads" / "Velmir_1.9.0_aarch64.dmg";
  // ca_file lets the client trust the self-signed certificate, and retry_pause is cut to 1 ms so
  // any retry stays short.
  p.limits.ca_file = tls.cert;
  p.retry_pause = std::chrono::milliseconds(1);

  // https to https is followed.
  p.sources = {secure.file_url("up", "size=5000,to=https:" + std::to_string(secure.port()))};
  auto ok = download_update_with(sink, "1.9.0", p);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(test::read_file(p.target), served_bytes(5000));

  // https to http is not: the plain server never hears of it, and nothing is saved.
  p.sources = {secure.file_url("down", "size=5000,to=http:" + std::to_string(plain.port()))};
  auto refused = download_update_with(sink, "1.9.0", p);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(plain.requests("down").empty());
  EXPECT_EQ(secure.requests("down", tls.cert).size(), 1u);  // the probe, refused at its redirect
  EXPECT_FALSE(fs::exists(p.target));

  // A plain local source (the test override) may still redirect within http.
  p.sources = {plain.file_url("local", "size=5000,to=http:" + std::to_string(plain.port()))};
  EXPECT_TRUE(download_update_with(sink, "1.9.0", p));
  // An uppercase HTTPS scheme still maps to https alone as the allowed redirect protocol.
  EXPECT_EQ(redirect_protocols("HTTPS://x"), std::string("https"));
}

TEST(InstallUpdate, OpensOnlyAnUpdateImageInTheDownloadFolder) {
  // install_update opens only a regular file lying directly in Downloads whose name follows the
  // update image pattern. Paths are taken after ".." is resolved. Folders, links, partial files,
  // other names and other folders are refused, and paths that do not exist get a separate text.
  test::FakeHome home;
  const fs::path downloads = home.path() / "Downloads";
  const fs::path image = downloads / "Velmir_1.9.0_aarch64.dmg";
  test::write_file(image, "image");
  test::write_file(downloads / "Velmir_2.0.0_aarch64.dmg", "an image downloaded before a restart");
  test::write_file(downloads / "report.pdf", "x");
  test::write_file(downloads / "Velmir_1.9.0_aarch64.dmg.77.part", "half");
  test::write_file(home.path() / "Velmir_1.9.0_aarch64.dmg", "outside the download folder");
  test::write_file(downloads / "sub/Velmir_1.9.0_aarch64.dmg", "one level down");
  fs::create_directories(downloads / "Velmir_3.0.0_aarch64.dmg");
  fs::create_symlink("/etc/passwd", downloads / "Velmir_6.6.6_aarch64.dmg");
  test::RecordingOpener opener;

  const std::string refused = "只能打开下载目录中的更新文件";
  struct Case {
    std::string path, error;  // no error: opened
  } cases[] = {
      {image.string(), ""},
      {(downloads / "Velmir_2.0.0_aarch64.dmg").string(), ""},
      {(downloads / "sub/../Velmir_1.9.0_aarch64.dmg").string(), ""},  // the same file
      {"/etc/passwd", refused},
      {downloads.string(), refused},
      {home.path().string(), refused},
      {(downloads / "report.pdf").string(), refused},
      {(downloads / "Velmir_1.9.0_aarch64.dmg.77.part").string(), refused},
      {(home.path() / "Velmir_1.9.0_aarch64.dmg").string(), refused},
      {(downloads / "sub/Velmir_1.9.0_aarch64.dmg").string(), refused},
      {(downloads / "Velmir_3.0.0_aarch64.dmg").string(), refused},  // a folder named as an image
      {(downloads / "Velmir_6.6.6_aarch64.dmg").string(), refused},  // a link named as an image
      {(downloads / "Velmir__aarch64.dmg").string(), "文件不存在"},
      {(downloads / "gone.dmg").string(), "文件不存在"},
      {"", "文件不存在"},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    auto r = install_update(opener, c.path);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.path << ": " << r.error();
      expected.push_back(c.path);
    } else {
      ASSERT_FALSE(r) << c.path;
      EXPECT_EQ(r.error(), c.error) << c.path;
    }
  }
  // Only the accepted paths reached the opener, in case order. Refused paths never did.
  EXPECT_EQ(opener.opened, expected);

  // When the opener itself fails, its text is passed on after the open-failure prefix.
  opener.fail_with = "No such file or directory (os error 2)";
  auto failed = install_update(opener, image.string());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "打开文件失败: No such file or directory (os error 2)");
}

TEST(InstallUpdate, AnswersThroughTheCommandBridge) {
  // Through the command bridge, a missing file gives the not-found text even outside Downloads.
  auto r = test::invoke("install_update", {{"path", "/nonexistent/Velmir_1.9.0_aarch64.dmg"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "文件不存在");
}

}  // namespace
}  // namespace velmir
