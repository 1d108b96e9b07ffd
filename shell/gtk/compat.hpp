#pragma once

// The one place for differences between GTK 4 releases: Debian 12 ships GTK 4.8, and later releases
// deprecate calls it still needs.

#include <gtk/gtk.h>

namespace soakwell::gtk {

inline void loadCss(GtkCssProvider* provider, const char* css) {
#if GTK_CHECK_VERSION(4, 12, 0)
  gtk_css_provider_load_from_string(provider, css);
#else
  gtk_css_provider_load_from_data(provider, css, -1);
#endif
}

}  // namespace soakwell::gtk
