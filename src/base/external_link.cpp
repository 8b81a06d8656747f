#include "base/external_link.h"

namespace velmir {
namespace {

// ASCII only, whatever the locale says of other bytes.
bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

bool is_external_link(std::string_view uri) {
  for (std::string_view scheme : {"http://", "https://", "mailto:", "tel:"}) {
    if (uri.starts_with(scheme)) return uri.size() > scheme.size() && is_word_char(uri[scheme.size()]);
  }
  return false;
}

}  // namespace velmir
