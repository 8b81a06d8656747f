// SKILL.md: any file reads without failing, and what is read, once written again, reads back the same.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "commands/skills/skill_md.h"

namespace {

// Lossy by design from one save to the next: trailing blank lines of the examples (each save drops one)
// and carriage returns at a line's end (each read takes the one before the line feed).
std::string normalised_examples(std::string_view s) {
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t end = s.find('\n', start);
    std::string_view line = s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    while (line.ends_with('\r')) line.remove_suffix(1);
    out.append(line);
    if (end == std::string_view::npos) break;
    out.push_back('\n');
    start = end + 1;
  }
  while (out.ends_with('\n')) out.pop_back();
  return out;
}

bool same(const velmir::SkillText& a, const velmir::SkillText& b) {
  return a.description == b.description && a.parameters == b.parameters &&
         normalised_examples(a.examples) == normalised_examples(b.examples) && a.api_url == b.api_url &&
         a.api_key == b.api_key;
}

velmir::SkillText write_and_read(const velmir::SkillText& s) {
  return velmir::parse_skill_md(
      velmir::build_skill_md("fuzzed", s.description, s.parameters, s.examples, s.api_url, s.api_key));
}

// A value whose line begins with "#" is a heading or an ignored line when read back: lossy by design.
bool survives_a_save(std::string_view value) { return !value.empty() && !value.starts_with('#'); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  const auto read = velmir::parse_skill_md(text);
  // Saving normalises (blank lines, "#" lines dropped, the trailing line feed of examples before a
  // section, one carriage return per line end and read); within a few saves the text must settle.
  const auto once = write_and_read(read);
  const size_t passes = 4 + static_cast<size_t>(std::count(text.begin(), text.end(), '\r'));
  auto current = once;
  bool settled = false;
  for (size_t i = 0; i < passes && !settled; ++i) {
    auto next = write_and_read(current);
    settled = same(next, current);
    current = std::move(next);
  }
  if (!settled) std::abort();
  // One-line endpoint, secret and description survive a save whole.
  if (survives_a_save(read.api_url) && once.api_url != read.api_url) std::abort();
  if (survives_a_save(read.api_key) && once.api_key != read.api_key) std::abort();
  if (survives_a_save(read.description) && once.description != read.description) std::abort();
  return 0;
}
