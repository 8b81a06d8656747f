/*
 * Assembles the AppContext from build constants and the asset store, then checks the two texts
 * that can be malformed: the version, which is split into three numbers, and the optional
 * development URL. Either check throws std::runtime_error, which the start-up thread in main.cpp
 * turns into a fatal exit.
 */
#include "platform/app_context.h"

#include <charconv>
#include <stdexcept>
#include <string_view>

#include "core/version.h"
#include "web/page_api_script.h"

#ifndef VELMIR_DEV_URL
// Unset, the URL is empty, development stays false and the page is served from the embedded
// assets.
#define VELMIR_DEV_URL ""
#endif

namespace velmir {
namespace {

// "1.8.18" gives 1, 8 and 18; "1.8" throws because no '.' follows the second number, and
// "1.8.18-rc" throws on the text left over.
void parse_version(AppIdentity& id) {
  std::string_view text = id.version;
  int* parts[] = {&id.major, &id.minor, &id.patch};
  for (int i = 0; i < 3; ++i) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *parts[i]);
    if (ec != std::errc() || end == text.data()) throw std::runtime_error("invalid version " + id.version);
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    if (i < 2) {
      if (text.empty() || text.front() != '.') throw std::runtime_error("invalid version " + id.version);
      text.remove_prefix(1);
    }
  }
  if (!text.empty()) throw std::runtime_error("invalid version " + id.version);
}

// Accepts http(s)://host[:port][/path]; anything else stops the build of the context.
void check_dev_url(const std::string& url) {
  std::string_view rest = url;
  if (rest.starts_with("http://")) {
    rest.remove_prefix(7);
  } else if (rest.starts_with("https://")) {
    rest.remove_prefix(8);
  } else {
    throw std::runtime_error("invalid development URL " + url);
  }
  auto host = rest.substr(0, rest.find('/'));
  if (host.empty() || host.find_first_of(" \t?#@") != std::string_view::npos) {
    throw std::runtime_error("invalid development URL " + url);
  }
}

}  // namespace

AppContext build_app_context(const AssetStore& assets) {
  AppContext ctx{
      .identity = {.product_name = "Velmir", .version = kAppVersion, .identifier = "com.velmir.desktop"},
      .window = {.label = "main",
                 .page = "index.html",
                 .title = "Velmir",
                 .width = 1200,
                 .height = 800,
                 .min_width = 800,
                 .min_height = 600},
      .dev_url = VELMIR_DEV_URL,
      .page_api_token = new_page_api_token(),
      .content_security_policy = content_security_policy(assets),
      .assets = &assets,
      .default_icon = default_window_icon(),
  };
  // The script is built after the initialiser because it embeds the token stored just above.
  ctx.page_api_script = page_api_script(ctx.page_api_token);
  parse_version(ctx.identity);
  if (!ctx.dev_url.empty()) {
    check_dev_url(ctx.dev_url);
    // Development is set only once the URL has passed the check.
    ctx.development = true;
  }
  return ctx;
}

}  // namespace velmir
