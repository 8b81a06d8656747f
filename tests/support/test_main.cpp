// The main of the grouped test executables. `--file=NAME` runs only the tests written in NAME.cpp, so
// each test file keeps its own ctest entry while many files share one executable.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::string file;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--file=", 7) == 0) file = argv[i] + 7;
  }
  if (!file.empty()) {
    std::string filter;
    auto* unit = ::testing::UnitTest::GetInstance();
    for (int i = 0; i < unit->total_test_suite_count(); ++i) {
      const auto* suite = unit->GetTestSuite(i);
      for (int j = 0; j < suite->total_test_count(); ++j) {
        const auto* test = suite->GetTestInfo(j);
        if (std::filesystem::path(test->file()).stem() != file) continue;
        filter += (filter.empty() ? "" : ":") + std::string(suite->name()) + "." + test->name();
      }
    }
    if (filter.empty()) {
      std::fprintf(stderr, "no test is written in %s.cpp\n", file.c_str());
      return 1;
    }
    // A --gtest_filter given as well picks among all tests instead.
    if (GTEST_FLAG_GET(filter) == "*") GTEST_FLAG_SET(filter, filter);
  }
  return RUN_ALL_TESTS();
}
