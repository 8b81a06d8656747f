#include "platform/gtk_app.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "base/text.h"
#include "core/app_state.h"
#include "core/logging.h"
#include "platform/asset_scheme.h"
#include "platform/automation.h"
#include "platform/desktop_open.h"
#include "platform/folder_picker.h"
#include "platform/glib_ptr.h"
#include "platform/gtk_window.h"
#include "platform/navigation.h"
#include "platform/page_limits.h"
#include "platform/script_channel.h"
#include "runtime/environment.h"
#include "web/page_rules.h"

namespace velmir {
namespace {

// WebKit blinks a focused field's caret for as long as the field has focus, and every blink is a frame
// drawn in the web process and wakeups of the window: at rest, most of the app's wakeups. GTK's own
// fields stop after gtk-cursor-blink-timeout seconds without input; WebKit follows gtk-cursor-blink and
// gtk-cursor-blink-time but not the timeout. Turning gtk-cursor-blink off under a blinking caret made
// WebKit toggle it on every frame, and a longer blink time alone left the caret in whichever phase it
// was (hidden half the time); so the window stretches the blink time past any rest and then gives the
// focused field its focus again, which draws the caret shown and steady. The next input brings the
// user's blink time back. The focus ends where it was.
class CaretRest {
 public:
  CaretRest() = default;
  CaretRest(const CaretRest&) = delete;
  CaretRest& operator=(const CaretRest&) = delete;
  ~CaretRest() {
    if (timer_) g_source_remove(timer_);
  }

  void start(GtkSettings* settings, WebKitWebView* view) {
    settings_ = settings;
    view_ = view;
    gboolean blink = FALSE;
    gint timeout_s = 0;
    if (settings_)
      g_object_get(settings_, "gtk-cursor-blink", &blink, "gtk-cursor-blink-time", &blink_time_ms_,
                   "gtk-cursor-blink-timeout", &timeout_s, nullptr);
    // Blinking off by the user, or no timeout wanted: nothing to do.
    if (!blink || timeout_s <= 0 || timeout_s == G_MAXINT || blink_time_ms_ >= kSteadyMs) return;
    timeout_us_ = static_cast<gint64>(timeout_s) * G_USEC_PER_SEC;
    input();
  }

  void input() {
    if (!timeout_us_) return;
    last_input_us_ = g_get_monotonic_time();
    if (resting_) {
      resting_ = false;
      g_object_set(settings_, "gtk-cursor-blink-time", blink_time_ms_, nullptr);
    }
    // An armed timer stays: when it fires it waits out what is left.
    if (!timer_) arm(timeout_us_ / 1000, on_timeout);
  }

 private:
  // The longest blink time GTK takes: a blink every twelve days.
  static constexpr gint kSteadyMs = G_MAXINT;
  // The new blink time reaches the web process before the selection is set again.
  static constexpr gint64 kSettleMs = 250;
  // Gives the focused field its focus again, at once and with its selection: the caret is drawn anew,
  // shown, and (under the stretched blink time) stays so. Nothing else holds the focus in between, and
  // the page does not scroll.
  static constexpr char kShowCaret[] =
      "(() => { const f = document.activeElement;"
      " if (!f || f === document.body || typeof f.focus !== 'function') return;"
      " const [s, e, d] = [f.selectionStart, f.selectionEnd, f.selectionDirection];"
      " f.blur(); f.focus({ preventScroll: true });"
      " if (typeof s === 'number' && typeof f.setSelectionRange === 'function') f.setSelectionRange(s, e, d); })();";

  void arm(gint64 wait_ms, GSourceFunc fn) { timer_ = g_timeout_add(static_cast<guint>(wait_ms), fn, this); }

  static gboolean on_timeout(gpointer self) {
    auto* c = static_cast<CaretRest*>(self);
    c->timer_ = 0;
    const gint64 left = c->last_input_us_ + c->timeout_us_ - g_get_monotonic_time();
    if (left > 0) {
      c->arm((left + 999) / 1000, on_timeout);
      return G_SOURCE_REMOVE;
    }
    c->resting_ = true;
    g_object_set(c->settings_, "gtk-cursor-blink-time", kSteadyMs, nullptr);
    c->arm(kSettleMs, on_settled);
    return G_SOURCE_REMOVE;
  }

  static gboolean on_settled(gpointer self) {
    auto* c = static_cast<CaretRest*>(self);
    c->timer_ = 0;
    if (c->resting_)
      webkit_web_view_evaluate_javascript(c->view_, kShowCaret, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    else if (!c->timer_) c->arm(c->timeout_us_ / 1000, on_timeout);  // input came meanwhile: wait for the next rest
    return G_SOURCE_REMOVE;
  }

  GtkSettings* settings_ = nullptr;
  WebKitWebView* view_ = nullptr;
  gint blink_time_ms_ = 0;
  gint64 timeout_us_ = 0;
  gint64 last_input_us_ = 0;
  bool resting_ = false;
  guint timer_ = 0;
};

// Everything the running window needs; lives until the process ends.
struct App {
  App(const AppContext& c, CommandHandler handler, std::function<void()> on_setup)
      : context(c),
        setup(std::move(on_setup)),
        automation(automation_requested()),
        picker(automation),
        channel(std::move(handler), desktop, picker, context.dev_url) {}
  const AppContext& context;
  std::function<void()> setup;
  bool automation;
  GtkDesktopOpener desktop;
  GtkFolderPicker picker;
  ScriptChannel channel;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::string error;
  CaretRest caret;
};

GObjectPtr<WebKitWebContext> make_web_context(App& app) {
  // Website data (localStorage above all) persists beside the client's own files.
  auto base = user_config_dir() / "webkit";
  auto cache = base / "cache";
  GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  // No memory-pressure settings: the web process's poll is turned off by the extension (it read
  // /proc/self/smaps on the page's main thread), and the window asks for memory back on its own signals.
  GObjectPtr<WebKitWebContext> web_context(
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data.get(), nullptr)));
  // One local page: no need for WebKit's page and resource caches.
  webkit_web_context_set_cache_model(web_context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_asset_scheme(web_context.get(), app.context);
  refuse_downloads(web_context.get());
  if (app.automation) allow_automation(web_context.get(), app.context, &app.view);
  if (auto dir = web_extensions_dir(); !dir.empty())
    webkit_web_context_set_web_extensions_directory(web_context.get(), dir.c_str());
  return web_context;
}

GObjectPtr<WebKitSettings> make_settings(const App& app) {
  GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  // Software rendering draws the same picture here with less memory and a faster start.
  webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_javascript(settings.get(), TRUE);
  webkit_settings_set_enable_developer_extras(settings.get(), app.context.development ? TRUE : FALSE);
  bool console = app.automation || get_environment_variable("VELMIR_WEB_CONSOLE").value_or("") == "1";
  webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), console ? TRUE : FALSE);
  return settings;
}

// The view keeps what it is made with; its floating reference is sunk by the window it goes into.
WebKitWebView* make_view(App& app) {
  GObjectPtr<WebKitWebContext> web_context = make_web_context(app);
  GObjectPtr<WebKitUserContentManager> ucm(webkit_user_content_manager_new());
  GObjectPtr<WebKitSettings> settings = make_settings(app);
  return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context.get(), "user-content-manager",
                                      ucm.get(), "settings", settings.get(), "is-controlled-by-automation",
                                      app.automation ? TRUE : FALSE, nullptr));
}

// The user's own input counts as use of the page, for the collector's quiet rule, and restarts the
// caret's blinking; it goes on to the page.
gboolean on_user_input(GtkWidget*, GdkEvent*, gpointer data) {
  auto* app = static_cast<App*>(data);
  app->channel.collector().note_use();
  app->caret.input();
  return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<App*>(data)->channel.new_page();
}

// Only under automation: a WebDriver session ends by closing the view.
void on_view_close(WebKitWebView*, gpointer data) {
  auto* app = static_cast<App*>(data);
  if (app->window) gtk_widget_destroy(GTK_WIDGET(app->window));
}

gboolean start(gpointer data) {
  auto& app = *static_cast<App*>(data);
  app.window = create_main_window(app.context);
  if (!app.window) {
    app.error = "could not create the window " + app.context.window.label;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  g_signal_connect(app.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  app.view = make_view(app);
  app.channel.attach(webkit_web_view_get_user_content_manager(app.view), app.view, app.context.page_api_script,
                     app.context.page_api_token);
  guard_navigation(app.view, app.desktop, app.context.dev_url);
  limit_context_menu(app.view);
  g_signal_connect(app.view, "load-changed", G_CALLBACK(on_load_changed), &app);
  for (const char* input : {"button-press-event", "key-press-event", "scroll-event"})
    g_signal_connect(app.view, input, G_CALLBACK(on_user_input), &app);
  if (app.automation) g_signal_connect(app.view, "close", G_CALLBACK(on_view_close), &app);

  gtk_container_add(GTK_CONTAINER(app.window), GTK_WIDGET(app.view));
  gtk_widget_show_all(GTK_WIDGET(app.window));
  gtk_widget_grab_focus(GTK_WIDGET(app.view));
  app.caret.start(gtk_widget_get_settings(GTK_WIDGET(app.view)), app.view);

  std::string page = app.context.development ? app.context.dev_url : std::string(kAppOrigin) + app.context.window.page;
  webkit_web_view_load_uri(app.view, page.c_str());
  app.setup();
  return G_SOURCE_REMOVE;
}

}  // namespace

Result<int> run_gtk_app(const AppContext& context, CommandHandler handler, const std::function<void()>& setup) {
  // The desktop entry is found by this name (WM_CLASS on X11, the app id on Wayland).
  g_set_prgname(context.identity.identifier.c_str());
  g_set_application_name(context.identity.product_name.c_str());
  // Command-line arguments are not the window system's business either.
  if (!gtk_init_check(nullptr, nullptr)) {
    auto display = get_environment_variable("DISPLAY").value_or("");
    return make_error(display.empty() ? std::string("cannot open display") : "cannot open display " + display);
  }
  auto* app = new App(context, std::move(handler), setup);
  // The window is made as soon as the loop runs, before any other event.
  g_idle_add_full(G_PRIORITY_HIGH, start, app, nullptr);
  gtk_main();
  if (!app->error.empty()) return make_error(app->error);
  return 0;
}

}  // namespace velmir
