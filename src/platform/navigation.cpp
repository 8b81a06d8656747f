/*
 * Keeps the view on the app's page. guard_navigation allocates one Guard, holding the desktop
 * opener and the dev URL, and shares it between the "decide-policy" and "create" handlers.
 * Navigation to an app URI is left to WebKit; any other is ignored and logged. New-window actions
 * and window.open both go through open_outside, which passes the link that link_for_desktop
 * accepts to the desktop opener and drops the rest.
 */
#include "platform/navigation.h"

#include "base/text.h"
#include "core/logging.h"
#include "web/page_rules.h"

namespace velmir {
namespace {

struct Guard {
  DesktopOpener& desktop;
  const std::string& dev_url;
};

// A missing request or URI gives an empty string, which is then refused or dropped like any other
// address outside the app.
std::string action_uri(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

void open_outside(Guard& guard, const std::string& uri) {
  const auto link = link_for_desktop(uri);
  if (!link) {
    lib_log().debug("Dropped a new-window link to {}", quoted_form(std::string_view(uri)));
    return;
  }
  lib_log().debug("Opening {} outside the app", quoted_form(std::string_view(*link)));
  auto opened = guard.desktop.open(*link);
  if (!opened) lib_log().warn("Could not open {}: {}", quoted_form(std::string_view(*link)), opened.error());
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto& guard = *static_cast<Guard*>(data);
  // Response decisions are not judged here: FALSE leaves them to WebKit's default handling.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  std::string uri = action_uri(action);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    open_outside(guard, uri);
    // The link is handed on before the action is ignored, so the view itself never follows it;
    // TRUE ends the decision here.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // FALSE lets WebKit go on with its own decision for the app's pages.
  if (is_app_uri(uri, guard.dev_url)) return FALSE;
  lib_log().debug("Refused navigation to {}", quoted_form(std::string_view(uri)));
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// window.open() arrives here without a policy decision; no second window is ever made.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  open_outside(*static_cast<Guard*>(data), action_uri(action));
  // Returning nullptr means no new view is created for the request.
  return nullptr;
}

}  // namespace

void guard_navigation(WebKitWebView* view, DesktopOpener& desktop, const std::string& dev_url) {
  // The destroy notify on the decide-policy connection deletes the Guard; the create handler
  // shares the same pointer without a notify of its own.
  auto* guard = new Guard{desktop, dev_url};  // lives as long as the view
  g_signal_connect_data(
      view, "decide-policy", G_CALLBACK(on_decide_policy), guard,
      [](gpointer p, GClosure*) { delete static_cast<Guard*>(p); }, GConnectFlags(0));
  g_signal_connect(view, "create", G_CALLBACK(on_create), guard);
}

}  // namespace velmir
