#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace soakwell::gtk {

// WebKitGTK opens its remote-inspector socket in any program whose environment names one
// (WEBKIT_INSPECTOR_SERVER, WEBKIT_INSPECTOR_HTTP_SERVER). A shell that is not being driven forgets
// those variables before WebKit starts, so that it opens no socket whoever started it.
void forgetInspectorServer();

// Lets WebDriver drive this web context, which the driver reaches through its inspector socket. Called
// before the context starts any process, which is when WebKit opens the socket.
void allowAutomation(WebKitWebContext* context);

// Each automation session is handed `view`, the shell's one window, in place of a new one, and the
// session closing the view closes `window`. `view` must have been made with
// "is-controlled-by-automation" set.
void driveView(WebKitWebContext* context, WebKitWebView* view, GtkWindow* window);

}  // namespace soakwell::gtk
