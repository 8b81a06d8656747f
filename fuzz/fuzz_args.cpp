// The command bridge's argument readers on arbitrary JSON.
#include <cstdint>
#include <string>

#include "core/args.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto doc = nlohmann::json::parse(data, data + size, nullptr, false);
  // Input that is not JSON is dropped, because parsing with exceptions off marks it as discarded.
  if (doc.is_discarded()) return 0;
  velmir::Args a("fuzz_command", doc);
  // Each reader is tried on each key, so any value type meets readers that expect other types; the
  // results are dropped, and only crashes count.
  for (const char* key : {"v", "path", "sessionId", "offset", "limit", "req"}) {
    (void)a.required_text(key);
    (void)a.optional_text(key);
    (void)a.optional_count(key);
    (void)a.optional_i32(key);
    (void)a.optional_i64(key);
    (void)a.optional_number(key);
    (void)a.optional_flag(key);
    auto rec = a.required_record(key, "Record");
    if (rec) (void)velmir::record_text_field(rec.value(), "name");
  }
  (void)velmir::describe_json_value(doc);
  return 0;
}
