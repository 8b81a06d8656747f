/*
 * Both emit overloads turn the payload into compact JSON text with dump_json and pass it to the
 * implementation's emit_raw.
 */
#include "core/services.h"

#include "base/json/util.h"

namespace velmir {

void EventSink::emit(const std::string& event, const nlohmann::json& payload) { emit_raw(event, dump_json(payload)); }
void EventSink::emit(const std::string& event, const nlohmann::ordered_json& payload) {
  emit_raw(event, dump_json(payload));
}

}  // namespace velmir
