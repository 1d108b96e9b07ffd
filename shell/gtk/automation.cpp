#include "automation.hpp"

namespace soakwell::gtk {

namespace {
constexpr const char* viewKey = "soakwell-automation-view";
}  // namespace

void forgetInspectorServer() {
  g_unsetenv("WEBKIT_INSPECTOR_SERVER");
  g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
}

void allowAutomation(WebKitWebContext* context) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started",
                   G_CALLBACK(+[](WebKitWebContext* webContext, WebKitAutomationSession* session, gpointer) {
                     WebKitApplicationInfo* info = webkit_application_info_new();
                     webkit_application_info_set_name(info, "soakwell");
                     webkit_automation_session_set_application_info(session, info);
                     webkit_application_info_unref(info);
                     // The window already stands: the driver drives it rather than one of its own. It is
                     // handed over once; the one window is the only window.
                     g_signal_connect(session, "create-web-view",
                                      G_CALLBACK(+[](WebKitAutomationSession*, gpointer c) -> WebKitWebView* {
                                        return static_cast<WebKitWebView*>(g_object_steal_data(G_OBJECT(c), viewKey));
                                      }),
                                      webContext);
                   }),
                   nullptr);
}

// WebKit gives the driven view the context's automation network session, which is ephemeral, in place
// of the shell's own: under the driver the page's storage never reaches the storage folder.
void driveView(WebKitWebContext* context, WebKitWebView* view, GtkWindow* window) {
  g_object_set_data(G_OBJECT(context), viewKey, view);
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_window_close), window);
}

}  // namespace soakwell::gtk
