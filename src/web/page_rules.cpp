#include "web/page_rules.h"

#include <cctype>
#include <string>

namespace velmir {
namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// "http://host:port/..." → "http://host:port/"; empty when the URL has no host.
std::string origin_prefix(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return {};
  auto slash = url.find('/', scheme_end + 3);
  if (slash == scheme_end + 3) return {};
  return std::string(url.substr(0, slash)) + "/";
}

}  // namespace

bool is_app_uri(std::string_view uri, std::string_view dev_url) {
  if (starts_with(uri, kAppOrigin)) return true;
  auto dev = origin_prefix(dev_url);
  return !dev.empty() && starts_with(uri, dev);
}

bool is_external_link(std::string_view uri) {
  for (std::string_view scheme : {"http://", "https://", "mailto:", "tel:"}) {
    if (starts_with(uri, scheme)) return uri.size() > scheme.size() && is_word_char(uri[scheme.size()]);
  }
  return false;
}

}  // namespace velmir
