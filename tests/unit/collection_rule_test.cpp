// When the window asks the web process for memory back: only use counts, quiet after use brings the
// deep release once, a run's end the light one, and nothing is pending at rest.
#include "web/collection_rule.h"

#include <gtest/gtest.h>

namespace velmir {
namespace {

constexpr std::int64_t kS = 1'000'000;

TEST(CollectionRuleTest, OnlyRunEventsAreUse) {
  EXPECT_TRUE(CollectionRule::is_use("react-event"));
  for (const char* other : {"install-progress", "download-progress", "", "react-events"})
    EXPECT_FALSE(CollectionRule::is_use(other)) << other;
}

TEST(CollectionRuleTest, QuietAfterUseBringsOneDeepReleaseThenNothingIsPending) {
  CollectionRule rule;
  EXPECT_FALSE(rule.next_check());  // a window never used has nothing to give back
  rule.note_use(100 * kS);
  EXPECT_EQ(rule.next_check(), 110 * kS);
  EXPECT_EQ(rule.check(105 * kS), Reclaim::none);
  // Use meanwhile moves the quiet on.
  rule.note_use(108 * kS);
  EXPECT_EQ(rule.check(110 * kS), Reclaim::none);
  EXPECT_EQ(rule.next_check(), 118 * kS);
  EXPECT_EQ(rule.check(118 * kS), Reclaim::deep);
  EXPECT_FALSE(rule.next_check());
  EXPECT_EQ(rule.check(1000 * kS), Reclaim::none);
  // The next use brings the next one.
  rule.note_use(2000 * kS);
  EXPECT_EQ(rule.check(2010 * kS), Reclaim::deep);
}

TEST(CollectionRuleTest, RunEndBringsTheLightReleaseAndQuietTheDeepOne) {
  CollectionRule rule;
  rule.note_use(10 * kS);
  rule.note_run_end(20 * kS);
  EXPECT_EQ(rule.next_check(), 20 * kS + CollectionRule::kAfterRunEndUs);
  EXPECT_EQ(rule.check(21 * kS), Reclaim::none);
  EXPECT_EQ(rule.check(22 * kS), Reclaim::light);
  EXPECT_EQ(rule.next_check(), 30 * kS);
  EXPECT_EQ(rule.check(30 * kS), Reclaim::deep);
  EXPECT_FALSE(rule.next_check());
}

TEST(CollectionRuleTest, UseAfterARunsEndPutsTheLightReleaseOffUntilQuiet) {
  CollectionRule rule;
  rule.note_run_end(20 * kS);
  rule.note_use(20 * kS + 500'000);  // the next run streams, or the user types
  EXPECT_EQ(rule.check(22 * kS), Reclaim::none);
  EXPECT_EQ(rule.check(30 * kS + 500'000), Reclaim::deep);
}

TEST(CollectionRuleTest, ATimerLateForBothDoesTheDeepOneOnly) {
  CollectionRule rule;
  rule.note_run_end(20 * kS);
  EXPECT_EQ(rule.check(60 * kS), Reclaim::deep);
  EXPECT_EQ(rule.check(61 * kS), Reclaim::none);
  EXPECT_FALSE(rule.next_check());
}

}  // namespace
}  // namespace velmir
