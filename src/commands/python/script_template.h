#pragma once
// Filling the embedded Python templates: placeholders are __NAME__ tokens, replaced in one pass, so a
// value that happens to contain a placeholder's spelling is never filled again.
#include <map>
#include <string>
#include <string_view>

namespace velmir {

// values maps placeholder names (without the underscores) to the text put in their place; a token whose
// name is not in the map is left as it stands.
std::string fill_script_template(std::string_view script, const std::map<std::string, std::string>& values);

}  // namespace velmir
