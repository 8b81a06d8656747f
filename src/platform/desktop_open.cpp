/*
 * Opens targets with xdg-open and reveals an entry by asking the file manager over the session
 * D-Bus to show it selected. When no session bus is known, the path cannot become an absolute file
 * URI, or the call fails or passes three seconds, reveal logs the reason at debug level and opens
 * the parent folder instead.
 */
#include "platform/desktop_open.h"

#include <gio/gio.h>

#include <filesystem>

#include "core/logging.h"
#include "core/xdg_open.h"
#include "platform/glib_ptr.h"
#include "runtime/environment.h"

namespace velmir {
namespace {

constexpr int kFileManagerTimeoutMs = 3000;

// Without an address GLib would try to launch a bus of its own through X11: not for a reveal.
bool session_bus_known() {
  // A non-empty DBUS_SESSION_BUS_ADDRESS is enough; otherwise the socket "bus" must exist under
  // XDG_RUNTIME_DIR, and a filesystem error counts as absent.
  if (!get_environment_variable("DBUS_SESSION_BUS_ADDRESS").value_or("").empty()) return true;
  auto runtime = get_environment_variable("XDG_RUNTIME_DIR").value_or("");
  std::error_code ec;
  return !runtime.empty() && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

Status<> show_in_file_manager(const std::string& path) {
  if (!session_bus_known()) return make_error("no session bus");
  std::error_code ec;
  // A relative path is resolved against the current directory, since g_filename_to_uri accepts
  // only absolute names.
  auto absolute = std::filesystem::absolute(path, ec);
  if (ec) return make_error(ec.message());
  GError* error = nullptr;
  GCharPtr uri(g_filename_to_uri(absolute.c_str(), nullptr, &error));
  if (!uri) return make_error(take_error_message(error));
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) return make_error(take_error_message(error));
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  // The array holds the one URI, and the empty string fills the method's second, string argument.
  g_variant_builder_add(&uris, "s", uri.get());
  // The call takes the floating argument tuple.
  GVariantPtr result(g_dbus_connection_call_sync(bus.get(), "org.freedesktop.FileManager1",
                                                 "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                                                 "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
                                                 G_DBUS_CALL_FLAGS_NONE, kFileManagerTimeoutMs, nullptr, &error));
  if (!result) return make_error(take_error_message(error));
  return ok_status();
}

}  // namespace

Status<> GtkDesktopOpener::open(const std::string& target) { return start_xdg_open(target); }

Status<> GtkDesktopOpener::reveal(const std::string& path) {
  auto shown = show_in_file_manager(path);
  // A failed call leaves its text in `shown` for the debug record before the fallback.
  if (shown) return shown;
  cmd_log().debug("No file manager showed the entry ({}); opening its folder", shown.error());
  return XdgDesktopOpener().reveal(path);
}

}  // namespace velmir
