#pragma once
// SKILL.md: the text written for a saved skill and what is read back from one.
#include <cstddef>
#include <string>
#include <string_view>

namespace velmir {

struct SkillText {
  std::string description, parameters, examples, api_url, api_key;
};

std::string build_skill_md(const std::string& name, const std::string& description, const std::string& parameters,
                           const std::string& examples, const std::string& api_url, const std::string& api_key);

// Where lines end: at LF (a CR before it dropped), as the client reads the file; or at every break some
// reader of the file takes (CR, LF, CRLF, VT, FF, FS, GS, RS, NEL, U+2028, U+2029), lines then trimmed
// as Python trims them.
enum class LineBreaks { lf, every };

// Never fails: unknown sections and stray lines are ignored.
SkillText parse_skill_md(std::string_view text, LineBreaks breaks = LineBreaks::lf);

// The number (from 1) of the first line of text that any reader would take as the start of a section,
// wherever in the file the text stands, lines split at every break; 0 when there is none. A field
// holding such a line would not read back as it was saved, and could hand its lines to another
// section (the secret's).
size_t first_section_line(std::string_view text);

// Whether the text holds a character that some reader of the file takes as a line break.
bool has_line_break(std::string_view text);

// Whether any reader of the file finds a secret in it.
bool skill_md_holds_secret(std::string_view md);

// A lower-case ASCII letter, then lower-case ASCII letters, digits and "_".
bool is_valid_skill_name(std::string_view name);

}  // namespace velmir
