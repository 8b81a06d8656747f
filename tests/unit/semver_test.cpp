/*
 * Checks that parse_semver reads version texts number by number, skipping pieces it cannot read,
 * and that its triples compare against kAppVersion numerically, with the cases assuming the client
 * is 1.8.18.
 */
#include "base/semver.h"

#include <gtest/gtest.h>

#include <string>

#include "core/version.h"

namespace velmir {
namespace {

struct SemverCase {
  std::string text;
  VersionTriple expected;
  bool newer_than_client;  // than "1.8.18"
};

TEST(ParseSemver, ReadsNumbersAndIgnoresWhatDoesNotRead) {
  // A piece that does not read is dropped and later pieces move up: "-1.2.3" gives 2.3.0 and
  // "1.x.5" gives 1.5.0. The same holds one past the 32-bit limit, while 4294967295 itself is
  // kept.
  const SemverCase cases[] = {
      {"1.8.18", {1, 8, 18}, false},
      {"1.10.0", {1, 10, 0}, true},  // numbers, not texts
      {"1.8.17", {1, 8, 17}, false},
      {"1.9", {1, 9, 0}, true},
      {"0.99.99", {0, 99, 99}, false},
      {"v1.9.0", {1, 9, 0}, true},
      {"vvv1.9.0", {1, 9, 0}, true},
      {"V1.9.0", {9, 0, 0}, true},  // only lower-case v is stripped; "V1" does not read
      {"1.8.18.post1", {1, 8, 18}, false},
      {"1.8.19rc1", {1, 8, 0}, false},
      {"2", {2, 0, 0}, true},
      {"1.x.5", {1, 5, 0}, false},
      {"+1.+9.+0", {1, 9, 0}, true},
      {"1..9", {1, 9, 0}, true},
      {"-1.2.3", {2, 3, 0}, true},
      {" 1.8.19", {8, 19, 0}, true},
      {"1.2.3.4", {1, 2, 3}, false},
      {"4294967295.0.0", {4294967295u, 0, 0}, true},
      {"4294967296.1.2", {1, 2, 0}, false},  // too large: dropped
      {"", {0, 0, 0}, false},
      {"v", {0, 0, 0}, false},
      {"+", {0, 0, 0}, false},
  };
  // The client version is parsed by the same function, so each comparison is triple against
  // triple.
  const VersionTriple client = parse_semver(kAppVersion);
  for (const auto& c : cases) {
    VersionTriple got = parse_semver(c.text);
    EXPECT_EQ(got.major, c.expected.major) << c.text;
    EXPECT_EQ(got.minor, c.expected.minor) << c.text;
    EXPECT_EQ(got.patch, c.expected.patch) << c.text;
    EXPECT_EQ(got > client, c.newer_than_client) << c.text;
  }
}

}  // namespace
}  // namespace velmir
