#include "platform/gtk_window.h"

#include "platform/glib_ptr.h"

namespace velmir {

GtkWindow* create_main_window(const AppContext& context) {
  const WindowConfig& cfg = context.window;
  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, cfg.title.c_str());
  gtk_window_set_default_size(window, cfg.width, cfg.height);
  GdkGeometry hints{};
  hints.min_width = cfg.min_width;
  hints.min_height = cfg.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window, cfg.resizable ? TRUE : FALSE);
  if (cfg.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_role(window, cfg.label.c_str());

  // The pixbuf borrows the icon bytes, which live as long as the program.
  const auto& icon = context.default_icon;
  GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, kIconSize, kIconSize,
                                                        kIconSize * 4, nullptr, nullptr));
  gtk_window_set_icon(window, pixbuf.get());
  return window;
}

}  // namespace velmir
