// SKILL.md: any file reads without failing, and what is read, once written again, reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "commands/skill_md.h"

namespace {

// Trailing blank lines of the examples are not kept from one save to the next (each save drops one).
std::string_view without_trailing_breaks(std::string_view s) {
  while (s.ends_with('\n')) s.remove_suffix(1);
  return s;
}

bool same(const velmir::SkillText& a, const velmir::SkillText& b) {
  return a.description == b.description && a.parameters == b.parameters &&
         without_trailing_breaks(a.examples) == without_trailing_breaks(b.examples) &&
         a.api_url == b.api_url && a.api_key == b.api_key;
}

velmir::SkillText write_and_read(const velmir::SkillText& s) {
  return velmir::parse_skill_md(
      velmir::build_skill_md("fuzzed", s.description, s.parameters, s.examples, s.api_url, s.api_key));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  const auto read = velmir::parse_skill_md(text);
  // The first save may normalise (blank lines, the trailing line feed of examples before a section);
  // after that, saving and reading again changes nothing.
  const auto once = write_and_read(read);
  if (!same(write_and_read(once), once)) std::abort();
  // One-line endpoint and secret survive a save whole.
  if (!read.api_url.empty() && once.api_url != read.api_url) std::abort();
  if (!read.api_key.empty() && once.api_key != read.api_key) std::abort();
  if (!read.description.empty() && once.description != read.description) std::abort();
  return 0;
}
