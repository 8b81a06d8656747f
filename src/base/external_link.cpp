#include "base/external_link.h"

#include <array>
#include <string>

namespace velmir {
namespace {

// ASCII only, whatever the locale says of other bytes.
bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A field's name percent-decoded and in lower case (ASCII); a malformed escape stays as written.
std::string field_name(std::string_view field) {
  const std::string_view raw = field.substr(0, field.find('='));
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '%' && i + 2 < raw.size() && hex_value(raw[i + 1]) >= 0 && hex_value(raw[i + 2]) >= 0) {
      c = static_cast<char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2]));
      i += 2;
    }
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return out;
}

bool is_kept_mail_field(std::string_view field) {
  constexpr std::array<std::string_view, 5> kKept = {"to", "cc", "bcc", "subject", "body"};
  const std::string name = field_name(field);
  for (auto kept : kKept)
    if (name == kept) return true;
  return false;
}

// Fields are split at '&' and also at ';', which some mail programs take as a separator too.
std::string mailto_for_desktop(std::string_view uri) {
  uri = uri.substr(0, uri.find('#'));
  const size_t question = uri.find('?');
  std::string out(uri.substr(0, question));
  if (question == std::string_view::npos) return out;
  std::string_view rest = uri.substr(question + 1);
  char separator = '?';
  while (true) {
    const size_t end = rest.find_first_of("&;");
    const std::string_view field = rest.substr(0, end);
    if (!field.empty() && is_kept_mail_field(field)) {
      out.push_back(separator);
      // A further '?' could read as the start of new fields to a loose parser; escaped, it means the same.
      for (char c : field) out += c == '?' ? std::string("%3F") : std::string(1, c);
      separator = '&';
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace

std::optional<std::string> link_for_desktop(std::string_view uri) {
  if (!is_external_link(uri)) return std::nullopt;
  if (uri.starts_with("mailto:")) return mailto_for_desktop(uri);
  return std::string(uri);
}

bool is_external_link(std::string_view uri) {
  for (std::string_view scheme : {"http://", "https://", "mailto:", "tel:"}) {
    if (uri.starts_with(scheme)) return uri.size() > scheme.size() && is_word_char(uri[scheme.size()]);
  }
  return false;
}

}  // namespace velmir
