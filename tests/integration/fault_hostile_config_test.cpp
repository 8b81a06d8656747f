// Configuration files built to exhaust the reader: get_config and set_config answer an error and the
// file stays as it was; the client neither crashes, hangs nor runs out of memory.
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace velmir {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Builds a YAML alias bomb with ten anchors, a to j, each a list of nine aliases of the one
// before, so expanding j fully would yield 9^10 "lol" strings.
std::string laughs() {
  std::string y = "a: &a [\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\"]\n";
  const char* names = "abcdefghij";
  for (int i = 1; i < 10; ++i) {
    y += std::string(1, names[i]) + ": &" + names[i] + " [";
    // Puts a comma before every alias but the first, e.g. "*a,*a,...".
    for (int k = 0; k < 9; ++k) y += std::string(k ? "," : "") + "*" + names[i - 1];
    y += "]\n";
  }
  return y;
}

TEST(FaultHostileConfigTest, SelfReferenceDeepNestingAndAliasBombsAreRefused) {
  const std::pair<const char*, std::string> cases[] = {
      {"alias inside its own anchor", "model: &a [*a]\n"},
      {"mapping alias inside itself", "model: &m {name: x, self: *m}\n"},
      {"deep flow nesting", "model: " + std::string(100000, '[') + std::string(100000, ']') + "\n"},
      {"deep block nesting",
       [] {
         std::string y;
         // Line i is indented by i spaces, so each key nests inside the one above, 3000 levels
         // deep.
         for (int i = 0; i < 3000; ++i) y += std::string(i, ' ') + "k:\n";
         return y;
       }()},
      {"alias bomb", laughs()},
      {"text the YAML library reads as endless empty documents", ",Z"},
  };
  // A fresh FakeHome per case keeps each hostile file from reaching the next case.
  for (const auto& [what, text] : cases) {
    test::FakeHome home;
    const fs::path config = home.data_dir() / "velmir_config.yaml";
    test::write_file(config, text);
    auto got = test::invoke("get_config", json::object());
    ASSERT_FALSE(got.ok()) << what;
    EXPECT_TRUE(got.error().starts_with("Failed to parse config: ")) << what << ": " << got.error();
    // Saving must be refused too; the next check confirms the hostile bytes were not rewritten.
    auto saved = test::invoke("set_config", {{"apiKey", "k"}, {"model", "m"}});
    ASSERT_FALSE(saved.ok()) << what;
    EXPECT_EQ(test::read_file(config), text) << what;
  }
}

}  // namespace
}  // namespace velmir
