// The manifest the page is checked against is the command table's: written from it, in the tree as the
// table says, and answers are held to its types.
#include "bridge/manifest.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "bridge/dispatch.h"
#include "support/test_support.h"

namespace velmir {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The checked-in files are compared with text generated from the live table, and answers.d.ts is
// generated from the same manifest object, so both files must be regenerated together.
TEST(ManifestTest, TheTreeHoldsTheManifestOfTheTable) {
  const auto dir = test::source_dir() / "ui/src/contract";
  const auto manifest = command_manifest();
  // The failure message names the build target that rewrites both files.
  EXPECT_TRUE(test::read_file(dir / "commands.json") == manifest_text())
      << "ui/src/contract/commands.json differs from the command table: cmake --build BUILD --target update-manifest";
  EXPECT_TRUE(test::read_file(dir / "answers.d.ts") == answer_types_text(manifest))
      << "ui/src/contract/answers.d.ts differs from the command table: cmake --build BUILD --target update-manifest";
}

TEST(ManifestTest, HoldsEveryCommandOfTheTableWithItsArgumentsInReadingOrder) {
  const auto manifest = command_manifest();
  std::vector<std::string> listed;
  // These are the command names in the order the manifest yields them. Comparing them with the
  // sorted table names requires that order to be sorted and the two sets to be equal, with no
  // missing or extra command.
  for (const auto& [name, c] : manifest["commands"].items()) listed.push_back(name);
  std::vector<std::string> names;
  for (auto n : command_names()) names.emplace_back(n);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(listed, names);

  const auto& run = manifest["commands"]["get_session_messages"];
  EXPECT_EQ(run["kind"], "async");
  // The arguments keep the table's reading order rather than alphabetical order, which is why
  // offset follows sessionId.
  EXPECT_EQ(run["args"].dump(), R"({"projectPath":{"kind":"text","required":true},)"
                                R"("sessionId":{"kind":"text","required":true},)"
                                R"("offset":{"kind":"count","required":false},)"
                                R"("limit":{"kind":"count","required":false},)"
                                R"("textLimit":{"kind":"count","required":false}})");
  EXPECT_EQ(manifest["commands"]["set_config"]["args"]["maxTokens"].dump(), R"({"kind":"i32","required":false})");
  // A structured argument lists its fields, and the comparison also fixes their order.
  EXPECT_EQ(manifest["commands"]["save_user_skill"]["args"]["req"]["fields"],
            ordered_json({"name", "description", "parameters", "examples", "apiUrl", "apiKey"}));
  // Every type an answer names is declared.
  for (const auto& [name, c] : manifest["commands"].items()) {
    // A null value is passed only to learn whether the answer type resolves. A complaint that null
    // does not match is expected and ignored; only the missing-type message fails the test.
    auto p = type_problem(manifest, c["answer"].get<std::string>(), json());
    if (p) {
      EXPECT_EQ(p->find("the manifest has no type"), std::string::npos) << name << ": " << *p;
    }
  }
}

TEST(ManifestTest, AnswersAreHeldToTheirTypes) {
  // A complete status with all seven fields, which must raise no problem.
  const json status = {{"python_ok", true}, {"python_version", "3.11"}, {"python_version_ok", true},
                       {"velmir_ok", true}, {"deps_ok", false},         {"pip_available", true},
                       {"install_hint", ""}};
  EXPECT_EQ(answer_problem("check_environment", status), std::nullopt);
  json renamed = status;
  renamed.erase("deps_ok");
  renamed["dependencies_ok"] = false;
  // Renaming a field leaves one missing and one unknown field, and the missing one is what gets
  // reported.
  EXPECT_EQ(answer_problem("check_environment", renamed), "the answer lacks `deps_ok`");
  json extra = status;
  extra["more"] = 1;
  EXPECT_EQ(answer_problem("check_environment", extra), "the answer has no field `more`");
  // The wrong kind of python_ok is reported, not the six fields the object lacks.
  EXPECT_EQ(answer_problem("check_environment", json{{"python_ok", "yes"}}),
            R"(the answer.python_ok is not boolean: "yes")");

  EXPECT_EQ(answer_problem("check_for_updates", nullptr), std::nullopt);
  // A union type appears in the message in its written form.
  EXPECT_EQ(answer_problem("open_project_dialog", 3), "the answer is not string | null: 3");
  // The array index appears in the path of the reported field.
  EXPECT_EQ(answer_problem("get_recent_projects", json::array({{{"path", "/p"}, {"name", "p"}}, {{"path", "/q"}}})),
            "the answer[1] lacks `name`");
  // A job record keeps what the agent wrote beside the fields the page reads.
  EXPECT_EQ(answer_problem("list_jobs", json::array({{{"job_id", 7}, {"tool", "x"}}})), std::nullopt);
  // Extra fields are allowed in a job record, but pid must still be a number.
  EXPECT_EQ(answer_problem("list_jobs", json::array({{{"pid", "7"}}})), R"(the answer[0].pid is not number: "7")");
}

}  // namespace
}  // namespace velmir
