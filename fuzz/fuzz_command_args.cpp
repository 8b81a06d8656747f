// A call's arguments read from their text as the window reads them. Whatever the text, the result is the
// plain parse with only nested objects that repeat a member replaced by a mark naming a member they hold;
// a skill request read from it never fails in any other way than with an error text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/json/util.h"
#include "commands/skills.h"
#include "core/args.h"

namespace {

// a is b, except where a holds a mark: b has an object there, holding the marked member.
void same_but_marks(const nlohmann::json& a, const nlohmann::json& b, bool top) {
  if (auto member = velmir::duplicate_field(a)) {
    if (top || !b.is_object() || !b.contains(*member)) std::abort();
    return;
  }
  if (a.type() != b.type()) std::abort();
  if (a.is_object()) {
    if (a.size() != b.size()) std::abort();
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end()) std::abort();
      same_but_marks(*it, *other, false);
    }
  } else if (a.is_array()) {
    if (a.size() != b.size()) std::abort();
    for (size_t i = 0; i < a.size(); ++i) same_but_marks(a[i], b[i], false);
  } else if (a != b) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const nlohmann::json args = velmir::parse_command_args(text);
  const nlohmann::json plain = velmir::json_nesting_within(text) ? nlohmann::json::parse(text, nullptr, false)
                                                                 : nlohmann::json(nlohmann::json::value_t::discarded);
  if (args.is_discarded() != plain.is_discarded()) std::abort();
  if (args.is_discarded()) return 0;
  same_but_marks(args, plain, true);

  velmir::Args a("save_user_skill", args);
  auto req = a.required_record("req", "SaveSkillRequest");
  if (req) (void)velmir::parse_save_skill_request(req.value());
  return 0;
}
