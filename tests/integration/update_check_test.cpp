/*
 * Runs check_for_updates_at against a local test server and checks its answer: update info for a
 * newer version, null when the version is not newer, and fixed error texts for network, parse and
 * missing-version failures. One server is shared by the whole suite. It is made in SetUpTestSuite
 * and dropped in TearDownTestSuite. check_with stores each document under a fresh token and points
 * the check at that token's index base, so documents and request logs never mix between cases.
 * Size limits on the answer are driven by server options carried in the token path.
 */
#include "commands/updates/update_check.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/json/util.h"
#include "integration/update_test_server.h"

namespace velmir {
namespace {

class UpdateCheck : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = std::make_unique<test::UpdateServer>(); }
  static void TearDownTestSuite() { server.reset(); }

  // Serves the document under a fresh token and runs the check against it.
  CommandResult check_with(const std::string& document) {
    // next_token is static and only grows, so no two documents in the suite share a token, even
    // across tests (doc0, doc1, ...).
    std::string token = "doc" + std::to_string(next_token++);
    server->put_document(token, document);
    return check_for_updates_at(server->index_base(token));
  }

  // Shared by every test of the fixture and only valid between SetUpTestSuite and
  // TearDownTestSuite.
  static std::unique_ptr<test::UpdateServer> server;
  static int next_token;
};
std::unique_ptr<test::UpdateServer> UpdateCheck::server;
int UpdateCheck::next_token = 0;

// The answer is compared as dumped text, so the keys must come in the order version, download_url,
// notes, pub_date. pub_date comes from the first file of the matching release, not the later one.
TEST_F(UpdateCheck, NewerVersionAnswersUpdateInfoInItsKeyOrder) {
  auto r = check_with(R"({"info":{"version":"1.10.0"},
      "releases":{"1.10.0":[{"upload_time":"2026-03-01T10:00:00"},{"upload_time":"later"}]}})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(dump_json(r.value()), R"({"version":"1.10.0","download_url":")" + update_download_url("1.10.0") +
                                      R"(","notes":"Velmir 1.10.0 available","pub_date":"2026-03-01T10:00:00"})");
}

// A fixed token is used instead of check_with so its request log can be read back by name. The
// document is fetched at /<token>/pypi/velmir/json below the index base.
TEST_F(UpdateCheck, SendsItsHeadersToThePackageDocument) {
  server->put_document("headers", R"({"info":{"version":"1.8.18"}})");
  ASSERT_TRUE(check_for_updates_at(server->index_base("headers")));
  auto log = server->requests("headers");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["method"], "GET");
  EXPECT_EQ(log[0]["path"], "/headers/pypi/velmir/json");
  EXPECT_EQ(log[0]["user_agent"], "Velmir Desktop");
  EXPECT_EQ(log[0]["accept"], "application/json");
}

// The version text is carried unchanged, v included, into the URL and the notes. An empty releases
// object gives an empty pub_date.
TEST_F(UpdateCheck, LeadingVStaysInEveryField) {
  auto r = check_with(R"({"info":{"version":"v1.9.0"},"releases":{}})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r.value()["version"], "v1.9.0");
  EXPECT_TRUE(r.value()["download_url"].get<std::string>().ends_with("/Velmir_v1.9.0_aarch64.dmg"));
  EXPECT_EQ(r.value()["notes"], "Velmir v1.9.0 available");
  EXPECT_EQ(r.value()["pub_date"], "");
}

// Each is treated as not newer than 1.8.18: an equal version, a post release, a pre-release of the
// next patch, and two lower ones. 1.8.2 counts as lower because 2 < 18 is compared as numbers.
TEST_F(UpdateCheck, NotNewerAnswersNull) {
  for (const char* version : {"1.8.18", "1.8.18.post1", "1.8.19rc1", "1.8.2", "0.9.99"}) {
    auto r = check_with(std::string(R"({"info":{"version":")") + version + R"("}})");
    ASSERT_TRUE(r) << version << ": " << r.error();
    EXPECT_TRUE(r.value().is_null()) << version;
  }
}

// None of these has a string upload_time on the first file of release 2.0.0. Each still answers
// update info, with pub_date empty.
TEST_F(UpdateCheck, PublicationDateIsEmptyWhenTheReleaseDoesNotGiveOne) {
  const char* releases[] = {
      R"("releases":{"2.0.0":[]})",
      R"("releases":{"2.0.0":[{"size":1},{"upload_time":"second file"}]})",
      R"("releases":{"2.0.0":[{"upload_time":12}]})",
      R"("releases":{"1.9.0":[{"upload_time":"other release"}]})",
      R"("releases":[])",
      R"("other":1)",
  };
  for (const char* part : releases) {
    auto r = check_with(std::string(R"({"info":{"version":"2.0.0"},)") + part + "}");
    ASSERT_TRUE(r) << part << ": " << r.error();
    EXPECT_EQ(r.value()["version"], "2.0.0") << part;
    EXPECT_EQ(r.value()["pub_date"], "") << part;
  }
}

// Each failure class has its own text: a transport error (here a 404) keeps the network-failure
// prefix and the status, an unparsable body the parse-failure prefix, and a missing version one
// fixed text.
TEST_F(UpdateCheck, FailuresAnswerTheirTexts) {
  auto missing = check_for_updates_at(server->index_base("no-such-document"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("网络请求失败: ")) << missing.error();
  EXPECT_NE(missing.error().find("404"), std::string::npos) << missing.error();

  auto not_json = check_with("<html>maintenance</html>");
  ASSERT_FALSE(not_json);
  EXPECT_TRUE(not_json.error().starts_with("解析 PyPI 响应失败: ")) << not_json.error();

  // Nested too deep for the JSON writer's recursion: refused instead of overflowing the stack.
  auto deep = check_with(R"({"info":)" + std::string(200000, '[') + std::string(200000, ']') + "}");
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "解析 PyPI 响应失败: JSON nested deeper than 512 levels");

  // None of these has a non-empty string at info.version, whether info is missing, not an object,
  // or the document is an array.
  for (const char* doc : {R"({"info":{}})", R"({"info":{"version":1.9}})", R"({"info":{"version":""}})",
                          R"({"info":"1.9.0"})", R"([1,2])", R"({"releases":{}})"}) {
    auto r = check_with(doc);
    ASSERT_FALSE(r) << doc;
    EXPECT_EQ(r.error(), "无法获取 PyPI 版本") << doc;
  }
}

// The index's answer is held whole to be parsed: one larger than it can be is refused as it arrives,
// whether or not it announces its length.
TEST_F(UpdateCheck, AnAnswerLargerThanTheIndexCanGiveIsRefused) {
  const std::string too_large = "网络请求失败: the answer is larger than the 1048576 bytes it may have";
  const std::string doc = R"({"info":{"version":"1.10.0"}})";
  // 1 << 20 is 1048576. Spaces pad the body to exactly that size, which is accepted, while one
  // byte more is refused.
  auto at_bound = check_with(doc + std::string((1 << 20) - doc.size(), ' '));
  ASSERT_TRUE(at_bound) << at_bound.error();
  EXPECT_EQ(at_bound.value()["version"], "1.10.0");

  auto over = check_with(doc + std::string((1 << 20) - doc.size() + 1, ' '));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), too_large);

  // Options reach the server through the token path: a large body with no announced length, a tiny
  // body announcing a huge length, and a 2097152-byte body. Each is refused with the same text.
  for (const char* options : {"size=67108864,getlen=none", "size=10,getlen=536870912", "size=2097152"}) {
    auto r = check_for_updates_at(
        server->index_base(std::string("big") + std::to_string(next_token++) + "/" + options));
    ASSERT_FALSE(r) << options;
    EXPECT_EQ(r.error(), too_large) << options;
  }
}

// This needs no server, so it is a plain TEST. A refused loopback connection gets the same prefix
// as an HTTP failure.
TEST(UpdateCheckOffline, RefusedConnectionIsANetworkFailure) {
  // Nothing listens on port 1 of the loopback interface.
  auto r = check_for_updates_at("http://127.0.0.1:1");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("网络请求失败: ")) << r.error();
}

}  // namespace
}  // namespace velmir
