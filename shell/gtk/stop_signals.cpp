/*
 * Feeds stop signals from two kinds of main-loop source, GLib's handlers and a readable
 * descriptor, into one callback.
 */
#include "stop_signals.hpp"

#include <csignal>

#include <glib-unix.h>

namespace soakwell::gtk {

namespace {

constexpr int stopSignals[] = {SIGTERM, SIGINT, SIGHUP};

std::vector<int> notIgnored() {
  std::vector<int> watched;
  for (const int signal : stopSignals) {
    if (!posix::ignored(signal)) watched.push_back(signal);
  }
  return watched;
}

}  // namespace

// watched_ must be declared before reader_, which is built from it.
StopSignals::StopSignals(GSourceFunc onStop, gpointer data)
    : onStop_(onStop), data_(data), watched_(notIgnored()), reader_{watched_} {
  // Three signals and the descriptor fill at most four slots; unused ones stay 0, which the
  // destructor skips.
  guint* source = sources_;
  for (const int signal : watched_) *source++ = g_unix_signal_add(signal, onStop, data);
  if (reader_.blocking()) *source = g_unix_fd_add(reader_.fd(), G_IO_IN, &StopSignals::onPending, this);
}

// The sources go before reader_ is destroyed, so onPending cannot run on a dead reader.
StopSignals::~StopSignals() {
  for (const guint source : sources_) {
    if (source != 0) g_source_remove(source);
  }
}

gboolean StopSignals::onPending(gint, GIOCondition, gpointer self) {
  const auto& signals = *static_cast<StopSignals*>(self);
  for (int pending = signals.reader_.takePending(); pending > 0; --pending) signals.onStop_(signals.data_);
  return G_SOURCE_CONTINUE;
}

}  // namespace soakwell::gtk
