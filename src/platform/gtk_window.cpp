/*
 * Builds the top-level window from the context's WindowConfig: a default size clipped to the
 * primary monitor's work area, a minimum-size hint, resizability, optional centring, a role taken
 * from the window label, and an icon made from the context's default icon bytes. fit_to_work_area
 * adjusts the configured size before it becomes the default size.
 */
#include "platform/gtk_window.h"

#include <algorithm>

#include "platform/glib_ptr.h"

namespace velmir {

namespace {

// The default size on a screen smaller than it: the work area, never below the minimum.
void fit_to_work_area(const WindowConfig& cfg, int& width, int& height) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // When the display reports no primary monitor, the first monitor is used; with none at all the
  // configured size stands.
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  // Clipped to the work area but never below the minimum: width 1200, work area 1000, minimum 800
  // gives 1000; work area 600 gives 800.
  if (area.width > 0) width = std::max(cfg.min_width, std::min(width, area.width));
  if (area.height > 0) height = std::max(cfg.min_height, std::min(height, area.height));
}

}  // namespace

GtkWindow* create_main_window(const AppContext& context) {
  const WindowConfig& cfg = context.window;
  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, cfg.title.c_str());
  int width = cfg.width;
  int height = cfg.height;
  fit_to_work_area(cfg, width, height);
  gtk_window_set_default_size(window, width, height);
  GdkGeometry hints{};
  hints.min_width = cfg.min_width;
  hints.min_height = cfg.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window, cfg.resizable ? TRUE : FALSE);
  if (cfg.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_role(window, cfg.label.c_str());

  // The pixbuf borrows the icon bytes, which live as long as the program.
  const auto& icon = context.default_icon;
  // The bytes are RGBA at 8 bits per channel, so each row of kIconSize pixels spans kIconSize * 4
  // bytes; with no destroy function the pixbuf never frees them.
  GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, kIconSize, kIconSize,
                                                        kIconSize * 4, nullptr, nullptr));
  gtk_window_set_icon(window, pixbuf.get());
  return window;
}

}  // namespace velmir
