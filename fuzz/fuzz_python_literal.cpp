// The Python literal writer: one quoted line, no raw quote, backslash or control character inside.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/text.h"
#include "commands/python/literal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string lit = velmir::python_string_literal(text);
  if (lit.size() < 2 || lit.front() != '"' || lit.back() != '"') std::abort();
  if (!velmir::is_valid_utf8(lit)) std::abort();
  for (size_t i = 1; i + 1 < lit.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(lit[i]);
    if (c < 0x20 || c == 0x7F || c == '"') std::abort();
    if (c == '\\') ++i;  // an escape: the next character is its letter
  }
  return 0;
}
