#pragma once

// Owning handles for GLib and GObject references, so that every reference the shell takes is released
// exactly once on every path.

#include <memory>

#include <glib-object.h>

namespace soakwell::gtk {

template <auto Release>
struct Releaser {
  template <typename T>
  void operator()(T* p) const noexcept {
    Release(p);
  }
};

template <typename T>
using GObjectPtr = std::unique_ptr<T, Releaser<&g_object_unref>>;
using GCharPtr = std::unique_ptr<gchar, Releaser<&g_free>>;
using GBytesPtr = std::unique_ptr<GBytes, Releaser<&g_bytes_unref>>;
using GErrorPtr = std::unique_ptr<GError, Releaser<&g_error_free>>;
using GMainLoopPtr = std::unique_ptr<GMainLoop, Releaser<&g_main_loop_unref>>;

}  // namespace soakwell::gtk
