#include "platform/navigation_policy.h"

#include "platform/app_config.h"

namespace pixorra::platform {
namespace {

using OpenOutside = std::function<void(const std::string& url)>;

std::string text_or_empty(const char* text) {
  return text != nullptr ? text : "";
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  std::string target = text_or_empty(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  switch (judge_navigation(target, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)) {
    case Navigation::Load: return FALSE;
    case Navigation::OpenOutside: (*static_cast<OpenOutside*>(data))(target); break;
    case Navigation::Refuse: break;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// A scripted window (window.open after an awaited call) never opens here.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  (*static_cast<OpenOutside*>(data))(
      text_or_empty(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action))));
  return nullptr;
}

}  // namespace

Navigation judge_navigation(std::string_view target, bool new_window) {
  if (new_window) return Navigation::OpenOutside;
  if (origin_of(target) == kPageOrigin || target == "about:blank") return Navigation::Load;
  return Navigation::Refuse;
}

void apply_navigation_policy(WebKitWebView* view, std::function<void(const std::string& url)> open_outside) {
  auto free_opener = [](gpointer data, GClosure*) { delete static_cast<OpenOutside*>(data); };
  g_signal_connect_data(view, "decide-policy", G_CALLBACK(on_decide_policy), new OpenOutside(open_outside), free_opener,
                        GConnectFlags(0));
  g_signal_connect_data(view, "create", G_CALLBACK(on_create), new OpenOutside(std::move(open_outside)), free_opener,
                        GConnectFlags(0));
}

}  // namespace pixorra::platform
