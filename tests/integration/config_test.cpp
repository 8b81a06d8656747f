// get_config and set_config through the real dispatch, on real files in a fake home.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "base/json/util.h"
#include "base/yaml_tree.h"
#include "runtime/process.h"
#include "support/test_support.h"

namespace velmir {
namespace {

using nlohmann::json;
using test::FakeHome;
using test::ScopedEnv;
namespace fs = std::filesystem;

// The main model's endpoint in the built-in view. The view also reports it for the synthesized
// "default" entry when the file names a main model that no listed entry carries.
constexpr const char* kMainEndpoint = "https://api.deepseek.com/v1";

// Each test gets a fresh fake home whose data folder exists. The four LLM_* variables start unset
// for the test and are restored afterwards, because set_config writes them into this very process.
class ConfigTest : public ::testing::Test {
 protected:
  // Only the folder is made; the config file stays absent, so tests expecting the built-in view or
  // a save onto no file start from nothing.
  void SetUp() override { fs::create_directories(home.data_dir()); }

  fs::path config() const { return home.data_dir() / "velmir_config.yaml"; }

  // Replaces the whole file with the given text before reading, so successive calls never mix
  // contents.
  json get(const std::string& yaml) {
    test::write_file(config(), yaml);
    return get();
  }
  // Goes through the real get_config dispatch. A failure is recorded with its error text, and a
  // null JSON is returned so the calling test can go on to its own checks.
  json get() {
    auto r = test::invoke("get_config", json::object());
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? json(r.value()) : json();
  }
  // set_config requires apiKey and model, so both are filled with "k" and "m" when a test leaves
  // them out. RefusedSavesWriteNothing calls test::invoke directly to show the missing-key error.
  CommandResult save(json args) {
    if (!args.contains("apiKey")) args["apiKey"] = "k";
    if (!args.contains("model")) args["model"] = "m";
    return test::invoke("set_config", args);
  }
  // Reads the file exactly as the save left it; a parse failure is recorded and an empty node
  // returned.
  YamlNode saved_tree() {
    auto t = parse_yaml(test::read_file(config()));
    EXPECT_TRUE(t.ok());
    return t.ok() ? t.value() : YamlNode{};
  }
  // Mapping keys in file order, which is how these tests check where a save placed each key. A
  // null pointer gives an empty list.
  static std::vector<std::string> keys(const YamlNode* map) {
    std::vector<std::string> out;
    if (map)
      for (const auto& [k, v] : map->entries) out.push_back(k.text);
    return out;
  }

  // Supplies data_dir(), where config() lives. The environment guards below start each variable
  // unset, so any std::getenv check sees only what this test's saves set.
  FakeHome home;
  // set_config changes the process environment; put it back afterwards.
  ScopedEnv key_{"LLM_API_KEY", std::nullopt}, name_{"LLM_MODEL_NAME", std::nullopt}, url_{"LLM_API_URL", std::nullopt},
      gateway_{"LLM_GATEWAY", std::nullopt};
};

// A ModelEntry as the view shows it.
json entry(const char* key, const char* name, const char* base_url = "") {
  // The view's form of a file entry that sets nothing but a name: empty apiKey, the default
  // gateway and null limits. baseUrl is empty for file entries, while the synthesized "default"
  // entry passes the main endpoint.
  return {{"key", key},
          {"name", name},
          {"apiKey", ""},
          {"baseUrl", base_url},
          {"gateway", "openai"},
          {"contextWindow", nullptr},
          {"maxOutputTokens", nullptr}};
}

TEST_F(ConfigTest, ReadingRules) {
  struct Case {
    const char* yaml;
    const char* pointer;
    json expected;
  };
  // A file whose top level is a sequence, or a section that is not a mapping ("model: 5"), reads
  // as built-in values. With no default_model the first listed entry is the main one;
  // default_model and model.name pick an entry by its name, so "default_model: y" selects key b.
  // When no entry carries model.name, an entry keyed "default" is added after the file's. Entries
  // whose value is not a mapping or whose key is not text are dropped, and an empty mapping takes
  // its key as its name.
  const Case cases[] = {
      {"{}", "/model/models", json::array()},
      {"{}", "/model/name", "deepseek-chat"},
      {"{}", "/model/defaultModel", "deepseek_chat"},
      {"{}", "/model/baseUrl", kMainEndpoint},
      {"", "/tools/shellCommandTimeout", 100},
      {"- a\n- b\n", "/language", "en"},
      {"model: 5\n", "/model/temperature", 0.1},
      // selection of the main model
      {"model:\n  models:\n    a: {name: x}\n    b: {name: y}\n", "/model/defaultModel", "a"},
      {"model:\n  default_model: y\n  models:\n    a: {name: x}\n    b: {name: y}\n", "/model/defaultModel", "b"},
      {"model:\n  name: m\n", "/model/models", json::array({entry("default", "m", kMainEndpoint)})},
      {"model:\n  name: m\n  base_url: http://h/v1\n  api_key: s\n", "/model/apiKey", "s"},
      {"model:\n  name: m\n  models:\n    a: {name: x}\n    b: {name: m}\n", "/model/defaultModel", "b"},
      {"model:\n  name: m\n  models:\n    a: {name: x}\n    b: {name: m}\n", "/model/models",
       json::array({entry("a", "x"), entry("b", "m")})},
      {"model:\n  name: m\n  models:\n    a: {name: x}\n", "/model/models",
       json::array({entry("a", "x"), entry("default", "m", kMainEndpoint)})},
      {"model:\n  name: m\n  models:\n    a: {name: x}\n", "/model/defaultModel", "default"},
      {"model:\n  models:\n    a: text\n    1: {name: n}\n    c: {}\n", "/model/models",
       json::array({entry("c", "c")})},
      {"model:\n  models:\n    c: {context_window: 1.5, max_output_tokens: 4096}\n",
       "/model/models/0",
       {{"key", "c"},
        {"name", "c"},
        {"apiKey", ""},
        {"baseUrl", ""},
        {"gateway", "openai"},
        {"contextWindow", nullptr},
        {"maxOutputTokens", 4096}}},
      {"model: !custom\n  default_model: x\n  models: {x: {name: tagged}}\n", "/model/name", "tagged"},
      // multimodal entry is looked up by key only
      {"multimodal:\n  default_model: foo\n  models: {foo: {name: q}}\n", "/multimodal/name", "q"},
      {"multimodal:\n  default_model: foo\n  name: q\n  models: {bar: {name: foo}}\n", "/multimodal/name", "kimi-k2.5"},
      {"multimodal:\n  enabled: false\n", "/multimodal/enabled", false},
      {"multimodal: {}\n", "/multimodal/baseUrl", "https://api.moonshot.cn/v1"},
      // kinds
      {"context: {cost_ceiling_tokens: 50000, compact_trigger_tokens: 0}\n", "/context/compactTriggerTokens", 50000},
      {"context: {compact_trigger_tokens: 7}\n", "/context/compactTriggerTokens", 7},
      {"model: {temperature: 1}\n", "/model/temperature", 1.0},
      {"model: {temperature: '0.5'}\n", "/model/temperature", 0.1},
      {"model: {max_tokens: -5}\n", "/model/maxTokens", -5},
      {"model: {max_tokens: 4096.0}\n", "/model/maxTokens", 32000},
      {"model: {max_tokens: 3000000000}\n", "/model/maxTokens", 32000},
      {"context: {max_context_length: 3000000000}\n", "/context/maxContextLength", 3000000000LL},
      {"safety: {restrict_to_project: 'false'}\n", "/safety/restrictToProject", true},
      {"safety: {restrict_to_project: FALSE}\n", "/safety/restrictToProject", false},
      {"tools: {enable_web_search: no}\n", "/tools/enableWebSearch", true},
      {"context: {window_ratio: .nan}\n", "/context/windowRatio", nullptr},
      {"context: {retain_tokens: 12000}\n", "/context/retainTokens", 12000},
      {"timeouts: 30\n", "/tools/shellCommandTimeout", 100},
      {"language: zh\n", "/language", "zh"},
  };
  // Kinds are strict: a quoted number, a float where an integer is read (4096.0) or an integer
  // past i32 (3000000000) leaves the built-in value, yet max_context_length takes the 64-bit
  // value. FALSE reads as false while "no" and 'false' keep the built-in true. A fractional
  // context_window and a NaN ratio read as null. compact_trigger_tokens 0 defers to
  // cost_ceiling_tokens, giving 50000. An ASSERT failure here ends the whole test, not only its
  // case.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.yaml) + " @ " + c.pointer);
    json view = get(c.yaml);
    json::json_pointer ptr(c.pointer);
    ASSERT_TRUE(view.contains(ptr));
    EXPECT_EQ(view[ptr], c.expected);
  }
}

// Neither a config file nor agent sources exist in the fake home. get_config answers the full
// built-in view and creates no file. The expected text is compared byte for byte after dump_json,
// so key order in the answer is part of what is checked.
TEST_F(ConfigTest, BuiltInViewWhenNoFileAndNoDefaultCopy) {
  auto r = test::invoke("get_config", json::object());
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(fs::exists(config()));
  EXPECT_EQ(
      dump_json(r.value()),
      R"({"model":{"name":"deepseek-chat","apiKey":"","baseUrl":"https://api.deepseek.com/v1","temperature":0.1,)"
      R"("maxTokens":32000,"gateway":"openai","multimodal":false,"defaultModel":"deepseek_chat","models":[{"key":)"
      R"("deepseek_chat","name":"deepseek-chat","apiKey":"","baseUrl":"https://api.deepseek.com/v1","gateway":)"
      R"("openai","contextWindow":1000000,"maxOutputTokens":32000}]},"multimodal":{"name":"kimi-k2.5","apiKey":"",)"
      R"("baseUrl":"https://api.moonshot.cn/v1","gateway":"openai","enabled":true,"defaultModel":"moonshot_kimi_k2.5",)"
      R"("models":[]},"agent":{"maxReactIterations":300,"maxSubAgentIterations":100},"context":)"
      R"({"compactTriggerTokens":0,"maxContextLength":1000000,"compactProtectFirstRounds":1,)"
      R"("compactProtectUserRounds":2,"compactKeepRounds":10,"windowRatio":0.8,"headroomTokens":65536,)"
      R"("retainRatio":0.16,"retainTokens":null,"summaryMode":"adaptive","summaryMinShadowTokens":30000},)"
      R"("safety":{"dangerousCommandAction":"reject","restrictToProject":true},"tools":{"shellCommandTimeout":30,)"
      R"("maxRetries":3,"enableWebSearch":true,"searchApiUrl":"","searchApiKey":"","enableFallbackScrape":true,)"
      R"("toolProfile":"auto"},"language":"en"})");
}

// Three read failures, each leaving the file as it was. Bad YAML syntax is a parse error, bytes
// that are not UTF-8 are a read error, and a folder in the file's place is a read error both for
// get_config and for set_config. So a save never writes over a file it could not read.
TEST_F(ConfigTest, ReadFaultsAnswerErrorsAndLeaveTheFile) {
  test::write_file(config(), "model: [1, 2\n");
  auto r = test::invoke("get_config", json::object());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("Failed to parse config: ")) << r.error();
  EXPECT_EQ(test::read_file(config()), "model: [1, 2\n");

  // The byte 0xff never occurs in UTF-8, so the failure comes from reading the text, before any
  // parsing.
  test::write_file(config(), "language: \xff\n");
  r = test::invoke("get_config", json::object());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to read config: stream did not contain valid UTF-8");

  fs::remove(config());
  fs::create_directory(config());
  r = test::invoke("get_config", json::object());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("Failed to read config: Is a directory")) << r.error();
  // save({}) still sends apiKey and model. The read error shows that set_config reads the existing
  // file first and stops there.
  r = save({});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("Failed to read config: ")) << r.error();
}

// A stand-in agent source folder in the fake home, holding the given default configuration.
class ConfigWithDefaultsTest : public ConfigTest {
 protected:
  // Puts __init__.py and a default configuration under $HOME/velmir, the home candidate of the
  // agent source-folder lookup, so the client finds that copy.
  void with_default_copy(const std::string& yaml) {
    test::write_file(home.path() / "velmir/__init__.py", "");
    test::write_file(home.path() / "velmir/velmir_config.yaml", yaml);
  }
};

// With the user's file missing, get_config recreates it from the default copy and answers the
// copy's values. The copy's 0640 mode comes out as 0600.
TEST_F(ConfigWithDefaultsTest, MissingFileIsRecreatedFromTheDefaultCopy) {
  with_default_copy("model:\n  default_model: d\n  models: {d: {name: from-default}}\nlanguage: zh\n");
  fs::permissions(home.path() / "velmir/velmir_config.yaml", fs::perms(0640));
  json view = get();
  EXPECT_EQ(view["model"]["name"], "from-default");
  EXPECT_EQ(view["language"], "zh");
  ASSERT_TRUE(fs::exists(config()));
  // The copy will hold the user's keys: the default's group bits are not carried over.
  EXPECT_EQ(fs::status(config()).permissions(), fs::perms(0600));
}

// The defaults hold entries a and z; the user's file holds only z. In the answer the user's z
// comes first and the default's a follows. The multimodal list gains the default's entry too, and
// the file on disk keeps its exact text.
TEST_F(ConfigWithDefaultsTest, DefaultModelsTheUserLacksAreAddedToTheAnswerOnly) {
  with_default_copy(
      "model:\n  models:\n    a: {name: default-a}\n    z: {name: default-z}\n"
      "multimodal:\n  models:\n    v: {name: vision}\n");
  const std::string user = "model:\n  default_model: z\n  models:\n    z: {name: mine}\n";
  json view = get(user);
  ASSERT_EQ(view["model"]["models"].size(), 2u);
  EXPECT_EQ(view["model"]["models"][0]["name"], "mine");
  EXPECT_EQ(view["model"]["models"][1]["key"], "a");
  EXPECT_EQ(view["multimodal"]["models"][0]["name"], "vision");
  EXPECT_EQ(test::read_file(config()), user);

  // An empty file's null top level becomes a mapping for the merge.
  view = get("");
  EXPECT_EQ(view["model"]["models"].size(), 2u);
  // With nothing set in the file, the merged list's first entry, the default's a, becomes the main
  // model.
  EXPECT_EQ(view["model"]["defaultModel"], "a");
  // A user section that is not a mapping is replaced in the answer, keeping its place.
  view = get("model: 5\n");
  // The non-mapping section is replaced in the answer by the defaults, so both default entries
  // appear.
  EXPECT_EQ(view["model"]["models"].size(), 2u);
}

// A save onto no file creates one with every known section in a fixed order, the model section
// holding only the two keys given. It sets LLM_API_KEY and LLM_MODEL_NAME, and leaves LLM_API_URL
// and LLM_GATEWAY alone when those arguments are absent. The second save shows that both are set
// once they are given.
TEST_F(ConfigTest, SaveOnMissingFileWritesSectionsInOrderAndSetsTheEnvironment) {
  // Set for this test only, to show that a save without baseUrl does not clear it.
  ScopedEnv url("LLM_API_URL", "kept");
  ASSERT_TRUE(save({{"apiKey", "sk-1"}, {"model", "deepseek-chat"}}).ok());
  YamlNode t = saved_tree();
  EXPECT_EQ(keys(&t), (std::vector<std::string>{"model", "multimodal", "agent", "context", "safety", "timeouts",
                                                "limits", "tools"}));
  EXPECT_EQ(keys(yaml_get(t, "model")), (std::vector<std::string>{"api_key", "name"}));
  // The multimodal section carries the built-in multimodal entry as an empty plain mapping.
  const YamlNode* entry = yaml_get(*yaml_get(*yaml_get(t, "multimodal"), "models"), "moonshot_kimi_k2.5");
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->is_plain_mapping());
  EXPECT_TRUE(entry->entries.empty());
  EXPECT_TRUE(yaml_get(t, "tools")->entries.empty());
  // The mask perms::all keeps only the 0777 bits, leaving out the set-id and sticky bits.
  EXPECT_EQ(fs::status(config()).permissions() & fs::perms::all, fs::perms(0600));
  EXPECT_STREQ(std::getenv("LLM_API_KEY"), "sk-1");
  EXPECT_STREQ(std::getenv("LLM_MODEL_NAME"), "deepseek-chat");
  EXPECT_STREQ(std::getenv("LLM_API_URL"), "kept");
  EXPECT_EQ(std::getenv("LLM_GATEWAY"), nullptr);

  ASSERT_TRUE(save({{"baseUrl", "http://b/v1"}, {"gateway", "anthropic"}}).ok());
  EXPECT_STREQ(std::getenv("LLM_API_URL"), "http://b/v1");
  EXPECT_STREQ(std::getenv("LLM_GATEWAY"), "anthropic");
}

// A save edits the parsed tree rather than writing a fresh file. Comments are lost, unknown
// top-level sections and keys stay where they were, and known keys keep their places. Missing
// sections are appended after the file's own, in the fixed order. Sections that are not mappings
// (timeouts: 30, tools: [a]) are kept as they were, so shellCommandTimeout and enableWebSearch
// have nowhere to go and are not written.
TEST_F(ConfigTest, SaveEditsInPlaceDropsCommentsAndKeepsUnknownKeys) {
  test::write_file(config(),
                   "# the agent's settings\n"
                   "custom_top: {keep: me}\n"
                   "model:\n  name: old   # trailing comment\n  extra: 1\n  temperature: 0.3\n"
                   "context:\n  retain_tokens: 5\n  cost_ceiling_tokens: 9\n  window_ratio: 0.5\n  last_key: z\n"
                   "timeouts: 30\n"
                   "tools: [a]\n");
  fs::permissions(config(), fs::perms(0640));
  // compactTriggerTokens 0 removes cost_ceiling_tokens and writes compact_trigger_tokens: 0.
  // retainTokens null leaves retain_tokens at the file's 5.
  ASSERT_TRUE(save({{"model", "new"},
                    {"temperature", 0.7},
                    {"compactTriggerTokens", 0},
                    {"retainTokens", nullptr},
                    {"shellCommandTimeout", 5},
                    {"enableWebSearch", false},
                    {"language", "zh"}})
                  .ok());
  const std::string text = test::read_file(config());
  EXPECT_EQ(text.find('#'), std::string::npos) << text;
  YamlNode t = saved_tree();
  EXPECT_EQ(keys(&t), (std::vector<std::string>{"custom_top", "model", "context", "timeouts", "tools", "multimodal",
                                                "agent", "safety", "limits", "language"}));
  // A key the section lacked, here api_key, goes at its end.
  EXPECT_EQ(keys(yaml_get(t, "model")), (std::vector<std::string>{"name", "extra", "temperature", "api_key"}));
  EXPECT_EQ(yaml_text(yaml_get(*yaml_get(t, "model"), "name")), "new");
  EXPECT_EQ(yaml_number(yaml_get(*yaml_get(t, "model"), "temperature")), 0.7);
  // cost_ceiling_tokens removed: the former last key takes its place, compact_trigger_tokens is appended.
  EXPECT_EQ(keys(yaml_get(t, "context")),
            (std::vector<std::string>{"retain_tokens", "compact_trigger_tokens", "window_ratio", "last_key"}));
  EXPECT_EQ(yaml_i64(yaml_get(*yaml_get(t, "context"), "retain_tokens")), 5);
  EXPECT_EQ(yaml_i64(yaml_get(t, "timeouts")), 30);
  EXPECT_EQ(yaml_get(t, "tools")->type, YamlNode::Type::sequence);
  EXPECT_EQ(yaml_text(yaml_get(*yaml_get(t, "custom_top"), "keep")), "me");
  // It now holds a key.
  EXPECT_EQ(fs::status(config()).permissions() & fs::perms::all, fs::perms(0600));

  // A nonzero compactTriggerTokens is stored as cost_ceiling_tokens while compact_trigger_tokens
  // stays 0. The view reads it back as 50000, matching the read rule that 0 defers to the ceiling.
  ASSERT_TRUE(save({{"compactTriggerTokens", 50000}}).ok());
  YamlNode t2 = saved_tree();
  EXPECT_EQ(yaml_i64(yaml_get(*yaml_get(t2, "context"), "compact_trigger_tokens")), 0);
  EXPECT_EQ(yaml_i64(yaml_get(*yaml_get(t2, "context"), "cost_ceiling_tokens")), 50000);
  EXPECT_EQ(get()["context"]["compactTriggerTokens"], 50000);
}

// modelModelsJson replaces the model list. The section's single-model keys (name, api_key,
// base_url, gateway) are removed. Only objects with both a text key and a name become entries, so
// "no key", the bare "d" and the plain string are dropped, and b, not sent, is gone. An existing
// entry is edited in place: a's name changes, its temperature stays, and a null contextWindow
// keeps context_window 1000. For c, a baseUrl that is not text is not written.
TEST_F(ConfigTest, ModelListRebuild) {
  const std::string file =
      "model:\n  name: n\n  api_key: k\n  base_url: u\n  gateway: g\n  default_model: a\n"
      "  models:\n    a: {name: a1, temperature: 0.2, context_window: 1000}\n    b: {name: b1}\n";
  test::write_file(config(), file);
  json list = json::array({
      {{"key", "a"}, {"name", "a2"}, {"contextWindow", nullptr}, {"apiKey", "ka"}},
      {{"key", "c"},
       {"name", "c1"},
       {"contextWindow", 64000},
       {"maxOutputTokens", 4096},
       {"gateway", "anthropic"},
       {"baseUrl", 5}},
      {{"name", "no key"}},
      {{"key", "d"}},
      "not an object",
  });
  // The list travels as JSON text inside one argument, as the settings dialog sends it.
  ASSERT_TRUE(save({{"modelModelsJson", list.dump()}}).ok());
  YamlNode t = saved_tree();
  const YamlNode* model = yaml_get(t, "model");
  // Each removal moves the section's last key into the removed key's place.
  EXPECT_EQ(keys(model), (std::vector<std::string>{"default_model", "models"}));
  const YamlNode* models = yaml_get(*model, "models");
  EXPECT_EQ(keys(models), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(keys(yaml_get(*models, "a")),
            (std::vector<std::string>{"name", "temperature", "context_window", "api_key"}));
  EXPECT_EQ(yaml_i64(yaml_get(*yaml_get(*models, "a"), "context_window")), 1000);
  EXPECT_EQ(yaml_text(yaml_get(*yaml_get(*models, "a"), "name")), "a2");
  EXPECT_EQ(keys(yaml_get(*models, "c")),
            (std::vector<std::string>{"name", "context_window", "max_output_tokens", "gateway"}));

  // Not valid JSON: the list stays, the single-model keys still go.
  test::write_file(config(), file);
  auto r = save({{"modelModelsJson", "{not json"}});
  ASSERT_TRUE(r.ok());
  // The save succeeds and answers null: a list that is not JSON is ignored, not refused.
  EXPECT_TRUE(r.value().is_null());
  t = saved_tree();
  EXPECT_EQ(keys(yaml_get(t, "model")), (std::vector<std::string>{"default_model", "models"}));
  EXPECT_EQ(keys(yaml_get(*yaml_get(t, "model"), "models")), (std::vector<std::string>{"a", "b"}));

  // An empty array clears every entry, unlike text that is not JSON, which keeps them.
  ASSERT_TRUE(save({{"modelModelsJson", "[]"}}).ok());
  EXPECT_TRUE(yaml_get(*yaml_get(saved_tree(), "model"), "models")->entries.empty());
}

// multimodalName and multimodalApiKey are written to the built-in multimodal entry's key, not to
// the file's default_model x. The view, which reads the entry default_model names, therefore still
// shows vx. multimodalDefault, multimodalGateway and multimodalEnabled read back as sent.
TEST_F(ConfigTest, MultimodalTargetEntryIgnoresTheFilesDefault) {
  test::write_file(config(), "multimodal:\n  default_model: x\n  models:\n    x: {name: vx}\n");
  ASSERT_TRUE(save({{"multimodalName", "kimi-next"}, {"multimodalApiKey", "mk"}}).ok());
  YamlNode t = saved_tree();
  const YamlNode* models = yaml_get(*yaml_get(t, "multimodal"), "models");
  EXPECT_EQ(yaml_text(yaml_get(*yaml_get(*models, "moonshot_kimi_k2.5"), "name")), "kimi-next");
  EXPECT_EQ(yaml_text(yaml_get(*yaml_get(*models, "x"), "name")), "vx");
  EXPECT_EQ(get()["multimodal"]["name"], "vx");

  ASSERT_TRUE(
      save({{"multimodalDefault", "y"}, {"multimodalGateway", "anthropic"}, {"multimodalEnabled", false}}).ok());
  json view = get();
  EXPECT_EQ(view["multimodal"]["defaultModel"], "y");
  EXPECT_EQ(view["multimodal"]["gateway"], "anthropic");
  EXPECT_EQ(view["multimodal"]["enabled"], false);
}

// Every refused save leaves the file byte for byte and sets no environment variable. The cases are
// type or range errors from decoding the arguments, a NUL in a text that goes to the environment,
// and a key over 128 KiB.
TEST_F(ConfigTest, RefusedSavesWriteNothing) {
  const std::string file = "model: {name: keep}\n";
  struct Case {
    json args;
    std::string error;
  };
  const Case cases[] = {
      {{{"maxTokens", 2.5}},
       "invalid args `maxTokens` for command `set_config`: invalid type: floating point `2.5`, expected i32"},
      {{{"maxTokens", 3000000000LL}},
       "invalid args `maxTokens` for command `set_config`: invalid value: integer `3000000000`, expected i32"},
      {{{"apiKey", nullptr}}, "invalid args `apiKey` for command `set_config`: invalid type: null, expected a string"},
      {{{"apiKey", std::string("a\0b", 3)}}, "Failed to save config: apiKey contains a NUL character"},
      {{{"baseUrl", std::string("u\0", 2)}}, "Failed to save config: baseUrl contains a NUL character"},
      // Too long for one environment entry: every later child would fail to start.
      {{{"apiKey", std::string(200 * 1024, 'k')}}, "Failed to save config: apiKey is too long (more than 128 KiB)"},
  };
  // The file is rewritten before each case, so each refusal is checked against the same starting
  // text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    test::write_file(config(), file);
    auto r = save(c.args);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(test::read_file(config()), file);
    EXPECT_EQ(std::getenv("LLM_API_KEY"), nullptr);
  }
  auto r = test::invoke("set_config", {{"apiKey", "k"}});
  ASSERT_FALSE(r.ok());
  // test::invoke skips save's filling of defaults, so the missing model is an argument error
  // raised before any file work.
  EXPECT_EQ(r.error(), "invalid args `model` for command `set_config`: command set_config missing required key model");
}

// A top level that is a sequence or a plain scalar is refused with the file unchanged. A tagged
// mapping is edited and keeps its tag.
TEST_F(ConfigTest, TopLevelThatIsNotAMapping) {
  for (const char* doc : {"- a\n- b\n", "just text\n", "!tagged {a: 1}\n"}) {
    SCOPED_TRACE(doc);
    test::write_file(config(), doc);
    auto r = save({});
    if (std::string_view(doc).starts_with("!tagged")) {
      // A tagged mapping is still a mapping: edited, tag kept.
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(saved_tree().tag, "!tagged");
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Failed to parse config: the top level is not a mapping");
    EXPECT_EQ(test::read_file(config()), doc);
  }
  // An empty file parses to a null top level, which a save treats as an empty mapping and fills.
  test::write_file(config(), "");
  ASSERT_TRUE(save({{"language", "zh"}}).ok());
  EXPECT_EQ(get()["language"], "zh");
}

// The file's quoted values look like booleans, nulls, numbers, paths, comments, aliases or
// escapes. The view is sent back as set_config arguments, as the settings dialog does, and must
// read again as an equal view. So every text the save writes has to read back as the same text.
TEST_F(ConfigTest, SaveThenReadGivesTheSameViewForValuesThatLookLikeOtherKinds) {
  test::write_file(
      config(),
      "model:\n  default_model: '123'\n  temperature: 0.25\n  max_tokens: 8192\n  models:\n"
      "    '123': {name: 'true', api_key: 'null', base_url: '1e3', gateway: '~', context_window: 99}\n"
      "    'yes': {name: 'no', api_key: \"line\\nbreak\", base_url: ' padded ', gateway: '0x1F'}\n"
      "    \"C:\\\\dir\\\\\": {name: \"it's \\\"q\\\"\", api_key: '#hash', base_url: '-', gateway: '-.inf'}\n"
      "multimodal:\n  default_model: 'off'\n  models:\n    'off': {name: 'FALSE', api_key: '0o17', base_url: 'on'}\n"
      "context: {summary_mode: '1_000', retain_tokens: 7}\n"
      "safety: {dangerous_command_action: 'Null'}\n"
      "tools: {search_api_url: '', search_api_key: '%x', tool_profile: '*ref'}\n"
      "language: '.5'\n");
  json before = get();
  // The settings dialog sends the whole view back.
  const json& m = before["model"];
  const json& mm = before["multimodal"];
  const json& c = before["context"];
  const json& t = before["tools"];
  json args = {{"apiKey", m["apiKey"]},
               {"model", m["name"]},
               {"baseUrl", m["baseUrl"]},
               {"temperature", m["temperature"]},
               {"gateway", m["gateway"]},
               {"maxTokens", m["maxTokens"]},
               {"multimodalApiKey", mm["apiKey"]},
               {"multimodalName", mm["name"]},
               {"multimodalBaseUrl", mm["baseUrl"]},
               {"multimodalGateway", mm["gateway"]},
               {"multimodalEnabled", mm["enabled"]},
               {"multimodalDefault", mm["defaultModel"]},
               {"modelDefault", m["defaultModel"]},
               {"modelModelsJson", m["models"].dump()},
               {"compactTriggerTokens", c["compactTriggerTokens"]},
               {"windowRatio", c["windowRatio"]},
               {"retainTokens", c["retainTokens"]},
               {"summaryMode", c["summaryMode"]},
               {"dangerousCommandAction", before["safety"]["dangerousCommandAction"]},
               {"searchApiUrl", t["searchApiUrl"]},
               {"searchApiKey", t["searchApiKey"]},
               {"toolProfile", t["toolProfile"]},
               {"language", before["language"]}};
  auto r = save(args);
  ASSERT_TRUE(r.ok()) << r.error();
  // Comparing the whole views catches any field that changed value or kind; the file is printed on
  // failure.
  EXPECT_EQ(get(), before) << test::read_file(config());
  // These show that the file's quoted values were read as text in the first place, so the round
  // trip is not one of built-in values.
  EXPECT_EQ(before["model"]["name"], "true");
  EXPECT_EQ(before["language"], ".5");
}

// The file as the agent reads it: PyYAML's safe_load, written as JSON where strings stay strings and
// every other kind is an object naming it ({"bool": "False"}, {"int": "80"}, {"date": "2001-12-14"}).
constexpr const char* kPyYamlReading = R"(
import json, sys, yaml
def conv(v):
    if isinstance(v, dict):
        return {(k if isinstance(k, str) else "?%s:%r" % (type(k).__name__, k)): conv(x) for k, x in v.items()}
    if isinstance(v, list):
        return [conv(x) for x in v]
    if v is None or isinstance(v, str):
        return v
    return {type(v).__name__: repr(v) if isinstance(v, float) else str(v)}
with open(sys.argv[1], encoding="utf-8") as f:
    print(json.dumps(conv(yaml.safe_load(f))))
)";

// Runs /usr/bin/python3 on the script and the file, and parses its standard output as JSON. A
// start failure or a nonzero exit is recorded with the error output, or the start error, and gives
// nothing. json::parse throws on output that is not JSON.
std::optional<json> pyyaml_reading(const fs::path& file) {
  Command c("/usr/bin/python3");
  c.arg("-c").arg(kPyYamlReading).arg(file.string());
  c.out = Stdio::pipe;
  c.err = Stdio::pipe;
  auto r = run_to_end(c);
  if (!r || !r->success()) {
    ADD_FAILURE() << "PyYAML could not read " << file << ": " << (r ? r->err : r.error().message);
    return std::nullopt;
  }
  return json::parse(r->out);
}

// Imports the yaml module with all output discarded; failing to start python3 also counts as not
// available.
bool pyyaml_available() {
  Command c("/usr/bin/python3");
  c.arg("-c").arg("import yaml");
  c.out = c.err = Stdio::null;
  auto r = run_to_end(c);
  return r && r->success();
}

// Each use starts python3 once. GTEST_SKIP returns only from the function it is written in, so
// this must stand at the top level of a test body.
#define SKIP_WITHOUT_PYYAML() \
  if (!pyyaml_available()) GTEST_SKIP() << "python3-yaml is not installed (tools/install-deps.sh installs it)"

TEST_F(ConfigTest, ValuesSavedReadBackTheSameUnderTheAgentsYaml11ReaderAndHere) {
  SKIP_WITHOUT_PYYAML();
  // The values include texts that YAML 1.1 reads as booleans, nulls, dates, sexagesimals or
  // numbers, indicator characters, quotes, control and line-break characters, non-characters and
  // non-Latin text. std::string(1100, 'k') is past YAML's 1024-character bound on implicit keys,
  // so as a mapping key it must be written as an explicit one. A NUL can appear in YAML only as an
  // escape.
  const std::vector<std::string> values = {"deepseek-chat",
                                           "gpt-4o",
                                           "https://api.example.com/v1",
                                           "Hello world",
                                           "it's",
                                           "a  b",
                                           "",
                                           " lead",
                                           "trail ",
                                           "=",
                                           "<<",
                                           "~",
                                           "null",
                                           "Null",
                                           "yes",
                                           "no",
                                           "on",
                                           "off",
                                           "y",
                                           "n",
                                           "Y",
                                           "NO",
                                           "True",
                                           "FALSE",
                                           "2001-12-14",
                                           "2001-12-14t21:59:43.10-05:00",
                                           "2001-12-14 21:59:43.10 -5",
                                           "1:20",
                                           "190:20:30.15",
                                           "1_000",
                                           "0b101",
                                           "0x1F",
                                           "0o17",
                                           "017",
                                           "1e-05",
                                           "1.0e+5",
                                           "1.5",
                                           "+1",
                                           ".inf",
                                           "-.inf",
                                           ".NaN",
                                           "-",
                                           "- x",
                                           "? x",
                                           ": x",
                                           "a: b",
                                           "a:",
                                           "a #b",
                                           "#x",
                                           "x#y",
                                           "@at",
                                           "`tick",
                                           "%pct",
                                           "!tag",
                                           "&anchor",
                                           "*alias",
                                           "|",
                                           ">",
                                           "{a}",
                                           "[a]",
                                           ",",
                                           "'q'",
                                           "\"dq\"",
                                           "back\\slash",
                                           "tab\there",
                                           "line\nbreak",
                                           "cr\rx",
                                           "two\n\nlines\n",
                                           std::string("nul\0x", 5),
                                           "bell\a",
                                           "esc\x1b",
                                           "del\x7f",
                                           "c1\xc2\x80",
                                           "nel\xc2\x85",
                                           "nbsp\xc2\xa0",
                                           "ls\xe2\x80\xa8",
                                           "ps\xe2\x80\xa9",
                                           "bom\xef\xbb\xbf",
                                           "\xef\xbf\xbe",
                                           "\xef\xbf\xbf",
                                           "emoji \xf0\x9f\x98\x80",
                                           "\xe6\xa8\xa1\xe5\x9e\x8b",
                                           std::string(1100, 'k')};
  // Each value is both a model entry's key (a mapping key in the file) and its name; one more text
  // goes to the top level.
  json list = json::array();
  // Empty apiKeys keep the list itself from adding any secret to the file.
  for (const auto& v : values) list.push_back({{"key", v}, {"name", v}, {"apiKey", ""}});
  // To PyYAML "off" is a boolean and NEL is a line break, and 1e-05 is a number under YAML 1.2's
  // core schema. Each must come back as the same text at the top level.
  for (const auto& language : {std::string("off"), std::string("nel\xc2\x85"), std::string("1e-05")}) {
    SCOPED_TRACE(json(language).dump());
    auto r = save({{"modelModelsJson", list.dump()},
                   {"language", language},
                   {"temperature", 1e-05},
                   {"windowRatio", 1e21},
                   {"retainRatio", 2.0}});
    ASSERT_TRUE(r.ok()) << r.error();
    auto agent = pyyaml_reading(config());
    ASSERT_TRUE(agent) << test::read_file(config());
    EXPECT_EQ((*agent)["language"], language);
    // Python's repr gives '1e-05', '1e+21' and '2.0' for floats, so these show PyYAML took each
    // written number as a float, not an integer or a string.
    EXPECT_EQ((*agent)["model"]["temperature"], json({{"float", "1e-05"}}));
    EXPECT_EQ((*agent)["context"]["window_ratio"], json({{"float", "1e+21"}}));
    EXPECT_EQ((*agent)["context"]["retain_ratio"], json({{"float", "2.0"}}));
    json view = get();
    EXPECT_EQ(view["language"], language);
    EXPECT_EQ(view["model"]["temperature"], 1e-05);
    const json& models = (*agent)["model"]["models"];
    // A value that split into several keys or merged with another would change the count. The loop
    // below indexes both lists up to the full length.
    ASSERT_EQ(models.size(), values.size()) << test::read_file(config());
    ASSERT_EQ(view["model"]["models"].size(), values.size());
    // The client's view is checked by index, so the list order is kept. The agent's reading is
    // checked by key, since its JSON is an object.
    for (size_t i = 0; i < values.size(); ++i) {
      SCOPED_TRACE(json(values[i]).dump());
      ASSERT_TRUE(models.contains(values[i]));
      EXPECT_EQ(models[values[i]]["name"], values[i]);
      EXPECT_EQ(view["model"]["models"][i]["key"], values[i]);
      EXPECT_EQ(view["model"]["models"][i]["name"], values[i]);
    }
  }
}

// Scalars the save does not touch keep both their meaning to PyYAML and their spelling. These
// include YAML 1.1 booleans, sexagesimals, underscored numbers, dates, null spellings, octal, hex
// and binary forms, anchors and merges, quoted, literal and folded scalars, a tag and a key with a
// line separator. Every top-level value is compared before and after, chosen lines must appear
// verbatim, and a second identical save must write identical text.
TEST_F(ConfigTest, ScalarsTheSaveDoesNotChangeReadTheSameForTheAgentAfterASave) {
  SKIP_WITHOUT_PYYAML();
  // What the agent reads as false, 80, 1000, a date, null, an octal number... stays that, written as it was.
  const std::string untouched =
      "agent_feature: off\n"
      "toggles: {a: no, b: Yes, c: ON, d: y, e: n, f: On}\n"
      "safety:\n  restrict_to_project: no\n  dangerous_command_action: 'off'\n"
      "sexagesimal: 1:20\n"
      "underscores: 1_000\n"
      "date: 2001-12-14\n"
      "stamp: 2001-12-14t21:59:43.10-05:00\n"
      "spaced_stamp: 2001-12-14 21:59:43.10 -5\n"
      "nothing: ~\n"
      "nil: null\n"
      "empty:\n"
      "octal: 0o17\n"
      "old_octal: 017\n"
      "hex: 0x1F\n"
      "binary: 0b101\n"
      "inf: .inf\n"
      "nan: .NaN\n"
      "sci: 1e-05\n"
      "float11: 6.8523015e+5\n"
      "base: &base {x: 1, y: off}\n"
      "merged:\n  <<: *base\n  z: 2\n"
      "single: 'single ''quoted'' '\n"
      "double: \"tab\\t, e\\u0301, nel\\N\"\n"
      "literal: |\n  line one\n    indented\n"
      "folded: >-\n  folded\n  text\n\n  paragraph\n"
      "tagged: !!str 123\n"
      "list: [no, 1:20, '0x1F', ~]\n"
      // Line breaks for the agent's reader only (LS): the key must stay an explicit one.
      "? 'line\xe2\x80\xa8separator'\n: in a key\n"
      "quoted_lines: 'one\n    two\n\n  three'\n";
  test::write_file(config(), untouched);
  auto before = pyyaml_reading(config());
  ASSERT_TRUE(before);
  // Confirms that PyYAML takes "off" as a boolean, so the comparison after the save tests
  // something.
  ASSERT_EQ((*before)["agent_feature"], json({{"bool", "False"}}));
  ASSERT_TRUE(save({{"apiKey", "sk-new"}, {"model", "m"}, {"language", "zh"}, {"maxRetries", 4}}).ok());
  auto after = pyyaml_reading(config());
  ASSERT_TRUE(after);
  // Only keys present before the save are compared; the sections the save adds are not.
  for (const auto& [key, value] : before->items())
    EXPECT_EQ((*after)[key], value) << key << "\n" << test::read_file(config());
  EXPECT_EQ((*after)["model"]["api_key"], "sk-new");
  const std::string text = test::read_file(config());
  // The flow list's 1:20 appears as a block item, and the merge key's value starts on a new line.
  // So collections may change layout, but each untouched scalar keeps its exact spelling.
  for (const char* line :
       {"agent_feature: off\n", "  restrict_to_project: no\n", "sexagesimal: 1:20\n", "single: 'single ''quoted'' '\n",
        "double: \"tab\\t, e\\u0301, nel\\N\"\n", "literal: |\n  line one\n    indented\n",
        "folded: >-\n  folded\n  text\n\n  paragraph\n", "tagged: !!str 123\n", "  - 1:20\n", "  <<:\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  // A second save writes the same text.
  ASSERT_TRUE(save({{"apiKey", "sk-new"}, {"model", "m"}, {"language", "zh"}, {"maxRetries", 4}}).ok());
  // The second save must write identical text.
  EXPECT_EQ(test::read_file(config()), text);
}

// The agent's reader takes CR, CRLF and LF as line ends; the client reads the same file the same way,
// and a save keeps what the agent read.
TEST_F(ConfigTest, EveryYamlLineEndReadsAsTheAgentReadsIt) {
  SKIP_WITHOUT_PYYAML();
  // The quoted name, the two-line double-quoted scalar and the plain scalar go on over several
  // lines. A line end inside each folds to a space, and that folding must come out the same under
  // every line-end style.
  const std::string lines[] = {
      "language: zh",
      "model:",
      "  default_model: mine",
      "  models:",
      "    mine: {name: 'my\n  model', api_key: sk-1}",
      "agent_note: \"two",
      "  lines\"",
      "plain: a",
      "  b",
  };
  // Three line-end styles, each with and without a final line end: six files in all.
  for (const char* end : {"\n", "\r\n", "\r"}) {
    for (const bool last_end : {true, false}) {
      std::string text;
      // Joins the lines with the chosen end, with none before the first.
      for (const auto& l : lines) text += (text.empty() ? "" : end) + l;
      if (last_end) text += end;
      // The text as a JSON string, so CR and LF show up legibly in failure messages.
      const std::string shown = json(text).dump();
      test::write_file(config(), text);
      auto before = pyyaml_reading(config());
      ASSERT_TRUE(before) << shown;
      ASSERT_EQ((*before)["language"], "zh") << shown;
      json view = get();
      EXPECT_EQ(view["language"], "zh") << shown;
      EXPECT_EQ(view["model"]["defaultModel"], "mine") << shown;
      // The client's main name must equal what PyYAML folded the quoted 'my model' to.
      EXPECT_EQ(view["model"]["name"], (*before)["model"]["models"]["mine"]["name"]) << shown;
      EXPECT_EQ(view["model"]["apiKey"], "sk-1") << shown;

      // After the save, the values the save does not set must read under PyYAML exactly as before.
      auto saved = save({{"apiKey", "sk-1"}, {"model", "m"}, {"maxRetries", 4}});
      ASSERT_TRUE(saved.ok()) << shown << ": " << saved.error();
      auto after = pyyaml_reading(config());
      ASSERT_TRUE(after);
      for (const char* key : {"language", "agent_note", "plain"})
        EXPECT_EQ((*after)[key], (*before)[key]) << key << shown;
      EXPECT_EQ((*after)["model"]["models"], (*before)["model"]["models"]) << shown;
      EXPECT_EQ(get()["language"], "zh") << shown;
    }
  }
}

// A new file is written with mode 0600. An existing file loses its group and other bits when the
// saved file holds any secret, whether sent now (main, multimodal, search or a model entry's key)
// or already present under keys such as secret_key, github_token or Bearer. Names like max_tokens
// and token_budget do not count. Without a secret the old mode stays.
TEST_F(ConfigTest, FileModesFollowWhetherItHoldsAKey) {
  struct Case {
    const char* what;
    std::optional<fs::perms> existing;
    std::string file;
    json args;
    fs::perms expected;
  };
  const Case cases[] = {
      {"new file with a key", std::nullopt, "", {{"apiKey", "sk"}}, fs::perms(0600)},
      {"new file without any key", std::nullopt, "", {{"apiKey", ""}}, fs::perms(0600)},
      {"world-readable file gains a key", fs::perms(0644), "language: en\n", {{"apiKey", "sk"}}, fs::perms(0600)},
      {"other bits of the mode kept", fs::perms(0755), "language: en\n", {{"apiKey", "sk"}}, fs::perms(0700)},
      {"no key: the mode stays", fs::perms(0644), "language: en\n", {{"apiKey", ""}}, fs::perms(0644)},
      {"a model entry's key",
       fs::perms(0644),
       "language: en\n",
       {{"apiKey", ""}, {"modelModelsJson", R"([{"key": "a", "name": "a", "apiKey": "sk-a"}])"}},
       fs::perms(0600)},
      {"the search key", fs::perms(0644), "", {{"apiKey", ""}, {"searchApiKey", "s"}}, fs::perms(0600)},
      {"the multimodal key", fs::perms(0644), "", {{"apiKey", ""}, {"multimodalApiKey", "m"}}, fs::perms(0600)},
      {"a key the file already held", fs::perms(0644), "other:\n  secret_key: x\n", {{"apiKey", ""}}, fs::perms(0600)},
      {"a token the file already held",
       fs::perms(0644),
       "tools:\n  github_token: ghp\n",
       {{"apiKey", ""}},
       fs::perms(0600)},
      {"a bearer credential", fs::perms(0644), "auth:\n  Bearer: xyz\n", {{"apiKey", ""}}, fs::perms(0600)},
      {"token counts are no secret",
       fs::perms(0644),
       "limits:\n  max_tokens: 10\n  token_budget: 5\n",
       {{"apiKey", ""}},
       fs::perms(0644)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from no file; only cases with an existing mode write one first, with that
    // mode.
    fs::remove(config());
    if (c.existing) {
      test::write_file(config(), c.file);
      fs::permissions(config(), *c.existing);
    }
    auto r = save(c.args);
    ASSERT_TRUE(r.ok()) << r.error();
    // Masked to the 0777 bits, so set-id and sticky bits do not affect the comparison.
    EXPECT_EQ(fs::status(config()).permissions() & fs::perms::all, c.expected);
  }
}

// Each text argument over 128 KiB is refused with the file unchanged, and the error names the
// field. Ten names of 200 KiB make the list JSON about 2 MiB, past its 1 MiB bound. That error
// names modelModelsJson, not a name, so the list's size is checked first.
TEST_F(ConfigTest, EveryTextTheSaveWritesIsBounded) {
  const std::string file = "language: en\n";
  const std::string big(200 * 1024, 'x');
  for (const char* field : {"language", "multimodalApiKey", "multimodalName", "multimodalBaseUrl", "multimodalGateway",
                            "multimodalDefault", "modelDefault", "summaryMode", "dangerousCommandAction",
                            "searchApiUrl", "searchApiKey", "toolProfile", "model", "baseUrl", "gateway"}) {
    SCOPED_TRACE(field);
    test::write_file(config(), file);
    auto r = save({{field, big}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), std::string("Failed to save config: ") + field + " is too long (more than 128 KiB)");
    EXPECT_EQ(test::read_file(config()), file);
  }
  json list = json::array();
  for (int i = 0; i < 10; ++i) list.push_back({{"key", std::to_string(i)}, {"name", big}});
  auto r = save({{"modelModelsJson", list.dump()}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to save config: modelModelsJson is too long (more than 1 MiB)");
  EXPECT_EQ(test::read_file(config()), file);
  // At the bound itself the save goes through.
  ASSERT_TRUE(save({{"language", std::string(100 * 1024, 'x')}}).ok());
}

TEST_F(ConfigTest, NulInTheFileIsAParseErrorAndTheFileStays) {
  const std::string file("model:\n  name: a\0b\n", 19);
  test::write_file(config(), file);
  auto r = test::invoke("get_config", json::object());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to parse config: a NUL character at line 2 column 10");
  // set_config reports the same parse error and writes nothing.
  r = save({});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to parse config: a NUL character at line 2 column 10");
  EXPECT_EQ(test::read_file(config()), file);
}

}  // namespace
}  // namespace velmir
