#pragma once

#include <webkit/webkit.h>

namespace soakwell::gtk {

// The desktop's text scaling (GNOME's Large Text, an Xft.dpi above 96) reaches the page as a larger
// default font size, which the overlay's text follows, instead of WebKit's zoom of the whole page,
// which left the page fewer CSS pixels than the window has and the 3D view drawn small and stretched.
// Applied now and again whenever the desktop's setting changes.
void followTextScale(WebKitWebView* view);

}  // namespace soakwell::gtk
