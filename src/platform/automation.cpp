/*
 * Lets WebDriver sessions drive the window when VELMIR_AUTOMATION is exactly "1". allow_automation
 * turns automation on for the web context and hooks automation-started. Each session is then told
 * the product name and the parsed version numbers. When the session asks for a view, it gets
 * whatever view main_view points at at that moment.
 */
#include "platform/automation.h"

#include "core/logging.h"
#include "platform/glib_ptr.h"
#include "runtime/environment.h"

namespace velmir {
namespace {

struct Target {
  const AppContext& context;
  // A pointer to the view pointer, so the view can be created after allow_automation and still be
  // found when a session asks.
  WebKitWebView** view;
};

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) { return *static_cast<Target*>(data)->view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* target = static_cast<Target*>(data);
  const AppIdentity& id = target->context.identity;
  GlibPtr<WebKitApplicationInfo, webkit_application_info_unref> info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), id.product_name.c_str());
  webkit_application_info_set_version(info.get(), static_cast<guint64>(id.major), static_cast<guint64>(id.minor),
                                      static_cast<guint64>(id.patch));
  webkit_automation_session_set_application_info(session, info.get());
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), target);
  lib_log().info("Automation session started");
}

}  // namespace

// Unset, empty, "true" or any value other than "1" leaves automation off.
bool automation_requested() { return get_environment_variable("VELMIR_AUTOMATION").value_or("") == "1"; }

void allow_automation(WebKitWebContext* web_context, const AppContext& context, WebKitWebView** main_view) {
  webkit_web_context_set_automation_allowed(web_context, TRUE);
  // The target is never freed, since the signal can fire at any time while the context exists.
  auto* target = new Target{context, main_view};  // lives as long as the context
  g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), target);
}

}  // namespace velmir
