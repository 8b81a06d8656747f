#pragma once
// The fixed description of the application the window needs before its event loop starts: who it
// is, its one window, where its page comes from, and the embedded front end. Plain data: no GTK here.
#include <array>
#include <span>
#include <string>

#include "web/assets.h"

namespace velmir {

struct AppIdentity {
  std::string product_name;  // "Velmir"
  std::string version;       // "1.8.18"
  int major = 0, minor = 0, patch = 0;
  std::string identifier;  // "com.velmir.desktop"
};

struct WindowConfig {
  std::string label;  // "main"
  std::string page;   // "index.html", inside the app origin
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  bool resizable = true;
  bool centered = true;
};

inline constexpr int kIconSize = 32;
using WindowIcon = std::span<const unsigned char, kIconSize * kIconSize * 4>;  // RGBA, rows top down

struct AppContext {
  AppIdentity identity;
  WindowConfig window;
  std::string dev_url;  // empty: the page comes from the embedded assets
  bool development = false;
  std::string page_api_token;  // random per process; see page_api_script.h
  std::string page_api_script;
  std::string content_security_policy;
  const AssetStore* assets = nullptr;
  WindowIcon default_icon;
};

// Builds the context around the asset store. Throws std::runtime_error when a build constant (the
// version text or the development URL) does not parse.
AppContext build_app_context(const AssetStore& assets);

// The 32 × 32 window icon compiled into the program.
WindowIcon default_window_icon();

}  // namespace velmir
