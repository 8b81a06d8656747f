// The floor the whole application is measured against: one GTK window with one WebKit view, a tiny page
// served from a custom scheme and a script message handler with reply, with nothing of the application
// behind it.
//
// Bench run (default): prints {"event":"load-finished"} when the page has loaded, then the page makes
// --reps batches (default 1) of --round-trips sequential round trips (default 1000; postMessage ->
// reply -> Promise resolved), times each batch with performance.now(), and the program prints
// {"round_trips":N,"runs_ms":[...]} and exits.
//
// --idle: loads the page without the round trips and stays open (the memory floor).
//
// With VELMIR_AUTOMATION=1 it stays open for WebKitWebDriver instead (run_bench.py times the round trips
// that way, like the app's); window.__VELMIR__.core.invoke answers get_app_version with "1.8.18" and any
// other call with {"command":..,"args":..}, which is how the end-to-end harness was checked against it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr const char* kIndexHtml = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Velmir</title></head>
<body><h1>Velmir</h1><p id="version">1.8.18</p><script src="bench.js"></script></body></html>
)";

// Runs only in a bench run; the loop starts after load so it does not hold up load-finished.
constexpr const char* kBenchJs = R"(
if (location.search.startsWith('?run')) {
  const [n, reps] = location.search.slice(5).split(',').map(Number);
  window.addEventListener('load', () => setTimeout(async () => {
    const invoke = window.__VELMIR__.core.invoke;
    const runs = [];
    for (let r = 0; r < reps; r++) {
      const t0 = performance.now();
      for (let i = 0; i < n; i++) await invoke('get_app_version', {});
      runs.push(performance.now() - t0);
    }
    invoke('__bench_result', { round_trips: n, runs_ms: runs });
  }, 0));
}
)";

// Same shape as the application's injected API: postMessage captured before page code runs.
constexpr const char* kUserScript = R"(
(() => {
  const handler = window.webkit.messageHandlers.velmir;
  const post = handler.postMessage.bind(handler);
  const core = Object.freeze({
    invoke: (command, args) => post({ command: String(command), args: args === undefined ? {} : args }),
  });
  Object.defineProperty(window, '__VELMIR__', {
    value: Object.freeze({ core, pageReady: () => {} }),
    writable: false,
    configurable: false,
  });
})();
)";

struct App {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool automation = false;
};

void serve(WebKitURISchemeRequest* request, gpointer) {
  const std::string path = webkit_uri_scheme_request_get_path(request);
  std::string body;
  const char* type = nullptr;
  if (path == "/index.html" || path == "/") {
    body = kIndexHtml;
    type = "text/html";
  } else if (path == "/bench.js") {
    body = kBenchJs;
    type = "text/javascript";
  } else {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_content_type(response, type);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// A property of a message object, owned.
struct Prop {
  JSCValue* value;
  Prop(JSCValue* object, const char* name) : value(jsc_value_object_get_property(object, name)) {}
  ~Prop() { g_object_unref(value); }
  Prop(const Prop&) = delete;
  Prop& operator=(const Prop&) = delete;
  std::string json() const {
    char* text = jsc_value_to_json(value, 0);
    std::string out = text ? text : "null";
    g_free(text);
    return out;
  }
};

void answer(WebKitScriptMessageReply* reply, JSCValue* value) {
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto* app = static_cast<App*>(data);
  JSCContext* ctx = jsc_value_get_context(message);
  Prop command(message, "command");
  char* name = jsc_value_to_string(command.value);
  const std::string_view cmd = name ? name : "";
  // The measured call: as little work as a reply can take.
  if (cmd == "get_app_version") {
    answer(reply, jsc_value_new_string(ctx, "1.8.18"));
  } else if (cmd == "__bench_result") {
    Prop args(message, "args");
    std::printf("%s\n", args.json().c_str());
    std::fflush(stdout);
    answer(reply, jsc_value_new_null(ctx));
    gtk_main_quit();
  } else if (app->automation) {
    Prop args(message, "args");
    const std::string json = "{\"command\":" + command.json() + ",\"args\":" + args.json() + "}";
    answer(reply, jsc_value_new_from_json(ctx, json.c_str()));
  } else {
    answer(reply, jsc_value_new_null(ctx));
  }
  g_free(name);
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::printf("{\"event\":\"load-finished\"}\n");
  std::fflush(stdout);
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) { return static_cast<App*>(data)->view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Velmir");
  webkit_application_info_set_version(info, 1, 8, 18);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

// The driver ends a session by closing the view; without this the window outlives it.
void on_close(WebKitWebView*, gpointer data) { gtk_widget_destroy(static_cast<App*>(data)->window); }

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  int round_trips = 1000;
  int reps = 1;
  bool idle = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--idle") == 0) idle = true;
    if (i + 1 < argc && std::strcmp(argv[i], "--round-trips") == 0) round_trips = std::atoi(argv[++i]);
    if (i + 1 < argc && std::strcmp(argv[i], "--reps") == 0) reps = std::atoi(argv[++i]);
  }
  App app;
  const char* automation = std::getenv("VELMIR_AUTOMATION");
  app.automation = automation && std::strcmp(automation, "1") == 0;

  // The web-view set-up of the application, so that the difference measured is the application's own.
  gchar* base = g_build_filename(g_get_user_data_dir(), "velmir-bare-page", "webkit", nullptr);
  gchar* cache = g_build_filename(base, "cache", nullptr);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", base, "base-cache-directory",
                                                                   cache, nullptr);
  g_free(base);
  g_free(cache);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, "velmir", serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "velmir");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "velmir");
  if (app.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &app);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(kUserScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "velmir", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::velmir", G_CALLBACK(on_message), &app);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);

  app.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                          "settings", settings, "is-controlled-by-automation",
                                          app.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_signal_connect(app.view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(app.view, "close", G_CALLBACK(on_close), &app);

  app.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(app.window), "Velmir");
  gtk_window_set_default_size(GTK_WINDOW(app.window), 1200, 800);
  gtk_container_add(GTK_CONTAINER(app.window), GTK_WIDGET(app.view));
  g_signal_connect(app.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(app.window);

  const std::string page = app.automation || idle ? std::string("velmir://app/index.html")
                                                  : "velmir://app/index.html?run=" + std::to_string(round_trips) + "," +
                                                        std::to_string(reps);
  webkit_web_view_load_uri(app.view, page.c_str());
  gtk_main();
  g_object_unref(context);
  return 0;
}
