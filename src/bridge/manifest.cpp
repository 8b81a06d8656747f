/*
 * Turns the command table (command_infos and answer_records) into an ordered JSON manifest, prints
 * it, renders it as TypeScript, and checks an answer against a manifest type. A type string is
 * alternatives joined by " | ", each a primitive, "unknown", a type followed by "[]", or a record
 * name under "records". problem_at and one_problem recurse into each other through array elements
 * and record fields, extending a path such as "the answer.models[2].name" for the message.
 */
#include "bridge/manifest.h"

#include <algorithm>
#include <vector>

#include "bridge/dispatch.h"

namespace velmir {
namespace {

using nlohmann::ordered_json;

// "A | B[] | null" → {"A", "B[]", "null"}
std::vector<std::string> alternatives(std::string_view type) {
  // Splits on the three-character separator; with none, the whole type is the one alternative.
  // Tracing "A | B[] | null": the bar at 1 gives "A" and start 4, the bar at 7 gives "B[]" and
  // start 10, then "null". There is no grouping, so "[]" applies only to its own alternative.
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t bar = type.find(" | ", start);
    out.emplace_back(type.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    if (bar == std::string_view::npos) return out;
    start = bar + 3;
  }
}

std::optional<std::string> one_problem(const ordered_json& records, std::string_view type, const nlohmann::json& v,
                                       const std::string& at);

std::optional<std::string> problem_at(const ordered_json& records, std::string_view type, const nlohmann::json& v,
                                      const std::string& at) {
  // Passes at the first alternative that passes. A lone alternative reports its own deeper
  // problem; for a union no single alternative's problem is picked, so the whole value is reported
  // against the whole type.
  std::optional<std::string> first;
  for (const auto& alt : alternatives(type)) {
    auto p = one_problem(records, alt, v, at);
    if (!p) return std::nullopt;
    if (!first) first = p;
  }
  return alternatives(type).size() == 1 ? first : at + " is not " + std::string(type) + ": " + v.dump();
}

std::optional<std::string> one_problem(const ordered_json& records, std::string_view type, const nlohmann::json& v,
                                       const std::string& at) {
  const auto fails = [&] { return std::optional<std::string>(at + " is not " + std::string(type) + ": " + v.dump()); };
  // "unknown" accepts every value, null included.
  if (type == "unknown") return std::nullopt;
  if (type == "null") return v.is_null() ? std::nullopt : fails();
  if (type == "string") return v.is_string() ? std::nullopt : fails();
  if (type == "number") return v.is_number() ? std::nullopt : fails();
  if (type == "boolean") return v.is_boolean() ? std::nullopt : fails();
  // The element type is the alternative minus "[]", so "B[][]" recurses twice; the first failing
  // index is reported.
  if (type.ends_with("[]")) {
    if (!v.is_array()) return fails();
    for (size_t i = 0; i < v.size(); ++i) {
      if (auto p = problem_at(records, type.substr(0, type.size() - 2), v[i], at + "[" + std::to_string(i) + "]"))
        return p;
    }
    return std::nullopt;
  }
  // Any other name must be a record; a name the manifest lacks is reported as a problem instead of
  // passing.
  auto record = records.find(std::string(type));
  if (record == records.end()) return "the manifest has no type " + std::string(type);
  if (!v.is_object()) return fails();
  // A "..." field marks the record open, allowing keys it does not declare.
  bool open = false;
  std::vector<std::string> known;
  for (const auto& [field, field_type] : record->items()) {
    if (field == "...") {
      open = true;
      continue;
    }
    // A trailing "?" lets the field be absent, but a present value must still match its type.
    const bool optional = field.ends_with('?');
    const std::string name = optional ? field.substr(0, field.size() - 1) : field;
    known.push_back(name);
    auto it = v.find(name);
    if (it == v.end()) {
      if (optional) continue;
      return std::string(at).append(" lacks `").append(name).append("`");
    }
    if (auto p = problem_at(records, field_type.get<std::string>(), *it, std::string(at).append(".").append(name)))
      return p;
  }
  // Runs after every declared field, so a missing or mistyped field is reported before an unknown
  // key.
  if (!open) {
    for (const auto& [key, value] : v.items()) {
      if (std::find(known.begin(), known.end(), key) == known.end())
        return std::string(at).append(" has no field `").append(key).append("`");
    }
  }
  return std::nullopt;
}

// A manifest type as TypeScript: the same but for the records' optional members and "...".
std::string ts_field(const std::string& field, const std::string& type) {
  // "..." becomes an index signature; every other name, "?" included, is written as it stands.
  if (field == "...") return "  [key: string]: unknown;\n";
  return "  " + field + ": " + type + ";\n";
}

}  // namespace

// ordered_json keeps command_infos' name order and each command's argument order, so the dump is
// stable; "record" and "fields" appear only when non-empty.
ordered_json command_manifest() {
  ordered_json commands = ordered_json::object();
  for (const auto& c : command_infos()) {
    ordered_json args = ordered_json::object();
    for (const auto& a : c.args) {
      ordered_json arg{{"kind", a.kind}, {"required", a.required}};
      if (!a.record.empty()) arg["record"] = a.record;
      if (!a.fields.empty()) arg["fields"] = a.fields;
      args[a.name] = std::move(arg);
    }
    commands[c.name] = ordered_json{{"kind", c.kind}, {"args", std::move(args)}, {"answer", c.answer}};
  }
  ordered_json records = ordered_json::object();
  for (const auto& r : answer_records()) {
    ordered_json fields = ordered_json::object();
    for (const auto& [name, type] : r.fields) fields[name] = type;
    records[r.name] = std::move(fields);
  }
  return ordered_json{{"commands", std::move(commands)}, {"records", std::move(records)}};
}

// Two-space indent and a final newline: the form the tree's copy is compared with.
std::string manifest_text() { return command_manifest().dump(2) + "\n"; }

// Renders whatever manifest it is given, copying type strings verbatim; at() throws when
// "records", "commands" or an "answer" is absent.
std::string answer_types_text(const ordered_json& manifest) {
  std::string out =
      "// Written from commands.json by `cmake --build BUILD --target update-manifest`; edit the command table\n"
      "// (src/bridge/dispatch.cpp) instead.\n";
  for (const auto& [name, fields] : manifest.at("records").items()) {
    out += "\nexport interface " + name + " {\n";
    for (const auto& [field, type] : fields.items()) out += ts_field(field, type.get<std::string>());
    out += "}\n";
  }
  out += "\n// What each command answers when it succeeds.\nexport interface CommandAnswers {\n";
  for (const auto& [name, command] : manifest.at("commands").items())
    out += "  " + name + ": " + command.at("answer").get<std::string>() + ";\n";
  out += "}\n";
  return out;
}

std::optional<std::string> type_problem(const ordered_json& manifest, std::string_view type,
                                        const nlohmann::json& answer) {
  return problem_at(manifest.at("records"), type, answer, "the answer");
}

std::optional<std::string> answer_problem(std::string_view command, const nlohmann::json& answer) {
  // Built on the first call and shared by every later one; a function-local static is initialised
  // once even with concurrent callers.
  static const ordered_json kManifest = command_manifest();
  auto it = kManifest.at("commands").find(std::string(command));
  if (it == kManifest.at("commands").end()) return std::nullopt;
  return type_problem(kManifest, it->at("answer").get<std::string>(), answer);
}

}  // namespace velmir
