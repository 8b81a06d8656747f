/*
 * Writes the SKILL.md text for a saved skill and reads its fields back, and supplies the checks
 * that keep a saved field from changing how the file reads. build_skill_md writes a "# name" title
 * and then fixed "## " sections. parse_skill_md walks the lines, switches the current section at
 * each known heading, and adds lines to the matching field. Lines are split one of two ways: at LF
 * only, or at every break some reader takes (break_at). first_section_line, has_line_break and
 * skill_md_holds_secret use the stricter split, or both, so text that passes them reads back the
 * same under either.
 */
#include "commands/skills/skill_md.h"

#include <vector>

#include "base/text.h"

namespace velmir {
namespace {

// Lines split at "\n" with a "\r" before it removed; a final line break starts no further line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// The length of the line break at text[i], 0 when none starts there. Every break some reader of the
// file splits at: Python's text mode (CR, LF, CRLF) and str.splitlines (also VT, FF, FS, GS, RS, NEL,
// U+2028, U+2029).
size_t break_at(std::string_view text, size_t i) {
  const char c = text[i];
  // CRLF is one break of two bytes, so "a\r\nb" splits into two lines, not three with an empty one
  // between.
  if (c == '\r') return i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
  if (c == '\n' || c == '\v' || c == '\f' || (c >= '\x1c' && c <= '\x1e')) return 1;
  const std::string_view rest = text.substr(i);
  // These are the UTF-8 encodings of NEL (U+0085) and of U+2028 and U+2029, so each multi-byte
  // break is skipped whole.
  if (rest.starts_with("\xC2\x85")) return 2;
  if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) return 3;
  return 0;
}

// Lines as the strictest reader splits them.
std::vector<std::string_view> split_every_break(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0, i = 0;
  while (i < text.size()) {
    if (const size_t n = break_at(text, i)) {
      lines.push_back(text.substr(start, i - start));
      i += n;
      start = i;
    } else {
      ++i;
    }
  }
  // A trailing break leaves start at the end, so "a\n" gives one line; "a\n\n" gives "a" and "".
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Trimmed as Python's str.strip() trims: Unicode white space and also the separators FS to US.
std::string_view trim_as_python(std::string_view text) {
  // Repeats until a pass strips no separator, since removing separators can expose more space. For
  // example, "\x1c x" loses "\x1c" on the first pass, and the second pass trims " x" to "x".
  for (;;) {
    const std::string_view t = trim_unicode_space(text);
    size_t front = 0, back = t.size();
    while (front < back && t[front] >= '\x1c' && t[front] <= '\x1f') ++front;
    while (back > front && t[back - 1] >= '\x1c' && t[back - 1] <= '\x1f') --back;
    if (front == 0 && back == t.size()) return t;
    text = t.substr(front, back - front);
  }
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

void append_with(std::string& to, std::string_view part, char separator) {
  if (!to.empty()) to.push_back(separator);
  to.append(part);
}

enum class Section { none, description, parameters, examples, endpoint, secret };

// Every heading, known or not, begins so once trimmed.
bool starts_section(std::string_view trimmed) { return trimmed.starts_with("## "); }

}  // namespace

std::string build_skill_md(const std::string& name, const std::string& description, const std::string& parameters,
                           const std::string& examples, const std::string& api_url, const std::string& api_key) {
  // An empty description is written as "(no description)", and parse_skill_md reads that back as
  // the description text, not as empty.
  std::string md = "# " + name + "\n\n## Description\n" + (description.empty() ? "(no description)" : description) +
                   "\n\n## Parameters\n";
  if (parameters.empty()) {
    md += "- (none)\n";
  } else {
    // Each parameter line is trimmed and blank lines are dropped, which matches how parse_skill_md
    // joins trimmed lines with "\n".
    for (auto line : split_lines(parameters)) {
      auto t = trim_unicode_space(line);
      if (!t.empty()) md.append(t).push_back('\n');
    }
  }
  md += "\n## Example\n";
  if (examples.empty()) {
    md += "run_skills(\"" + name + "\")\n";
  } else {
    // Examples are written verbatim apart from a closing newline, so their indentation and blank
    // lines survive a read.
    md += examples;
    if (!examples.ends_with('\n')) md.push_back('\n');
  }
  // Each optional section is written only when its field is set. The parser keeps only the first
  // non-blank line of each, which is why save_user_skill refuses line breaks in these fields.
  if (!api_url.empty()) md += "\n## Remote Endpoint\n" + api_url + "\n";
  if (!api_key.empty()) md += "\n## Secret\n" + api_key + "\n";
  return md;
}

SkillText parse_skill_md(std::string_view text, LineBreaks breaks) {
  SkillText s;
  Section section = Section::none;
  const bool every = breaks == LineBreaks::every;
  for (auto line : every ? split_every_break(text) : split_lines(text)) {
    const std::string_view t = every ? trim_as_python(line) : trim_unicode_space(line);
    const std::string l = ascii_lower(t);
    // Headings are compared trimmed and ASCII-lowercased, so "  ## DESCRIPTION" still counts. An
    // unknown "## " heading ends the current section, and the lines after it are dropped.
    if (l == "## description") section = Section::description;
    else if (l == "## parameter" || l == "## parameters") section = Section::parameters;
    else if (l == "## example" || l == "## examples") section = Section::examples;
    else if (l == "## remote endpoint") section = Section::endpoint;
    else if (l == "## secret") section = Section::secret;
    else if (starts_section(t)) section = Section::none;
    else if (t.starts_with("# ")) continue;
    else if (t.empty()) {
      // Blank lines belong to examples (code keeps its shape); elsewhere they are dropped.
      if (section == Section::examples) append_with(s.examples, line, '\n');
    } else {
      switch (section) {
        case Section::description: append_with(s.description, t, ' '); break;
        case Section::parameters: append_with(s.parameters, t, '\n'); break;
        // Examples keep the untrimmed line so that code keeps its indentation.
        case Section::examples: append_with(s.examples, line, '\n'); break;
        case Section::endpoint:
          // Only the first non-blank line of the endpoint or secret section is kept; later lines
          // are ignored.
          if (s.api_url.empty()) s.api_url = t;
          break;
        case Section::secret:
          if (s.api_key.empty()) s.api_key = t;
          break;
        case Section::none: break;
      }
    }
  }
  return s;
}

size_t first_section_line(std::string_view text) {
  size_t number = 0;
  for (auto line : split_every_break(text)) {
    ++number;
    if (starts_section(trim_as_python(line))) return number;
  }
  return 0;
}

bool has_line_break(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i)
    if (break_at(text, i) != 0) return true;
  return false;
}

bool skill_md_holds_secret(std::string_view md) {
  // Parses the text under both line-break rules, and reports a secret if either one finds it.
  return !parse_skill_md(md).api_key.empty() || !parse_skill_md(md, LineBreaks::every).api_key.empty();
}

bool is_valid_skill_name(std::string_view name) {
  if (name.empty() || !(name[0] >= 'a' && name[0] <= 'z')) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

}  // namespace velmir
