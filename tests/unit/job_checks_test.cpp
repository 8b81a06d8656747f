// The job id rule, component-wise containment and the log tail cut.
#include "commands/jobs/job_checks.h"

#include <gtest/gtest.h>

namespace velmir {
namespace {

// The accepted ids reach both ends of the length rule, one character and exactly 80, while 81
// fails; the empty id, dots, slashes, a blank and a non-ASCII letter are rejected too, so ".." can
// never pass as an id.
TEST(JobIdTest, AsciiLettersDigitsUnderscoreAndHyphenUpTo80) {
  for (std::string ok : {std::string("a"), std::string("job_1-A"), std::string(80, 'x')})
    EXPECT_TRUE(is_valid_job_id(ok)) << ok;
  for (std::string bad : {std::string(), std::string(81, 'x'), std::string("a.b"), std::string("a/b"),
                          std::string(".."), std::string("é"), std::string("a b")})
    EXPECT_FALSE(is_valid_job_id(bad)) << bad;
}

// Containment is by whole path components: "/a/proj2/x.log" begins with the text "/a/proj" and is
// still outside, while a trailing slash on the outer path and the root "/" both still contain.
TEST(PathWithinTest, WholeComponentsOnly) {
  struct Case {
    const char *inner, *outer;
    bool within;
  } cases[] = {
      {"/a/proj/x.log", "/a/proj", true}, {"/a/proj", "/a/proj", true},        {"/a/proj2/x.log", "/a/proj", false},
      {"/a/x.log", "/a/proj", false},     {"/a/proj/sub/x", "/a/proj/", true}, {"/anything", "/", true},
  };
  for (const auto& c : cases) EXPECT_EQ(path_within(c.inner, c.outer), c.within) << c.inner << " in " << c.outer;
}

TEST(JobLogTailTest, KeepsTheLastBytesFromACharacterBoundary) {
  // A log of exactly kJobLogTailBytes is returned unchanged, with no marker line.
  std::string exact(kJobLogTailBytes, 'a');
  EXPECT_EQ(job_log_tail(exact), exact);

  // Byte 1 continues the two-byte character at byte 0; the cut lands on byte 1 and moves to byte 2.
  std::string log = "\xC3\xA9" + std::string(kJobLogTailBytes - 1, 'b');
  std::string tail = job_log_tail(log);
  // The kept text is one byte shorter than the limit because the cut moved past the continuation
  // byte.
  EXPECT_EQ(tail, "[log tail, truncated]\n" + std::string(kJobLogTailBytes - 1, 'b'));

  // Ten extra bytes in front: only the last kJobLogTailBytes survive, behind the marker line.
  std::string longer = std::string(10, 'x') + std::string(kJobLogTailBytes, 'y');
  EXPECT_EQ(job_log_tail(longer), "[log tail, truncated]\n" + std::string(kJobLogTailBytes, 'y'));
}

}  // namespace
}  // namespace velmir
