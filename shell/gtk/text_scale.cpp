#include "text_scale.hpp"

#include <cmath>

#include <gtk/gtk.h>

namespace soakwell::gtk {

namespace {

// GTK's font resolution is in 1024ths of a dot per inch; 96 dpi is text at its own size.
constexpr double unscaledXftDpi = 96.0 * 1024.0;
// WebKit's default font size, which the page's rem sizes are measured against.
constexpr double pageFontPixels = 16.0;

double textScale(GtkSettings* settings) {
  int dpi = -1;
  g_object_get(settings, "gtk-xft-dpi", &dpi, nullptr);
  return dpi > 0 ? dpi / unscaledXftDpi : 1.0;
}

void apply(WebKitWebView* view, GtkSettings* settings) {
  const double scale = textScale(settings);
  // WebKit multiplies the view's zoom level by this same factor to get the page's zoom; a level of
  // its inverse keeps the page at one CSS pixel per logical pixel of the window.
  webkit_web_view_set_zoom_level(view, 1.0 / scale);
  webkit_settings_set_default_font_size(webkit_web_view_get_settings(view),
                                        static_cast<guint32>(std::lround(pageFontPixels * scale)));
}

}  // namespace

void followTextScale(WebKitWebView* view) {
  GtkSettings* settings = gtk_settings_get_for_display(gtk_widget_get_display(GTK_WIDGET(view)));
  apply(view, settings);
  g_signal_connect_object(settings, "notify::gtk-xft-dpi", G_CALLBACK(+[](GtkSettings* s, GParamSpec*, gpointer v) {
                            apply(WEBKIT_WEB_VIEW(v), s);
                          }),
                          view, static_cast<GConnectFlags>(0));
}

}  // namespace soakwell::gtk
