// The page of a session file written from its text against the parsed tree it stands in for: whenever
// the text path answers, the tree path answers the same bytes and counts; where the tree path fails
// (not JSON, invalid UTF-8, a number out of range), the text path must not answer.
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "base/json/util.h"
#include "commands/sessions/session_record.h"

namespace {

std::optional<uint64_t> paging(uint8_t b) {
  if (b == 0xFF) return std::nullopt;
  if (b == 0xFE) return std::numeric_limits<uint64_t>::max();
  return b % 6;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const auto offset = paging(data[0]);
  const auto limit = paging(data[1]);
  const std::string body(reinterpret_cast<const char*>(data + 3), size - 3);
  // Most inputs are no session file at all: some are wrapped into one, as the page or beside it.
  std::string file;
  switch (data[2] % 4) {
    case 0: file = body; break;
    case 1: file = "{\"messages\":[" + body + "]}"; break;
    case 2: file = "{\"x\":" + body + ",\"messages\":[1," + body + "],\"y\":[]}"; break;
    default: file = "{\"messages\":" + body + "}"; break;
  }
  velmir::PageCounts text_counts, tree_counts;
  auto text = velmir::message_page_text(file, offset, limit, text_counts);
  // The tree recurses once per level: deeper texts only show that the text path survives them.
  if (!velmir::json_nesting_within(file)) return 0;
  auto tree = velmir::message_page_tree(file, offset, limit, tree_counts);
  if (!text) return 0;
  if (!tree) std::abort();
  if (*text != velmir::dump_json(tree.value())) std::abort();
  if (text_counts.count != tree_counts.count || text_counts.total != tree_counts.total) std::abort();
  return 0;
}
