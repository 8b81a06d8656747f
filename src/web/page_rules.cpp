/*
 * Decides whether a URI is the app's own page by prefix: the fixed app origin, or the development
 * server's origin ending in a slash.
 */
#include "web/page_rules.h"

#include <string>

namespace velmir {
namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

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

}  // namespace velmir
