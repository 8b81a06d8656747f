#pragma once
// The command table as data for the page: the manifest (ui/src/contract/commands.json) that its call
// check reads, and the answer types (answers.d.ts) written from it. `update-manifest` writes both into
// the tree; a test fails while they differ from the table.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace velmir {

// {"commands": {name: {kind, args: {name: {kind, required, record?, fields?}}, answer}},
//  "records": {name: {field: type}}}
nlohmann::ordered_json command_manifest();
// The manifest as the file holds it.
std::string manifest_text();
// The TypeScript declarations of the manifest's answers.
std::string answer_types_text(const nlohmann::ordered_json& manifest);

// Why `answer` is not of the manifest type `type` ("`deps_ok` is missing", …), or nullopt when it is.
std::optional<std::string> type_problem(const nlohmann::ordered_json& manifest, std::string_view type,
                                        const nlohmann::json& answer);
// The same for a command's answer; nullopt for a command the table does not hold.
std::optional<std::string> answer_problem(std::string_view command, const nlohmann::json& answer);

}  // namespace velmir
