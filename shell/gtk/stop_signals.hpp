#pragma once

#include <vector>

#include <glib.h>

#include "posix/signal_reader.hpp"

namespace soakwell::gtk {

// A session ending (SIGTERM to the whole process group), Ctrl+C in a terminal (SIGINT to the foreground
// group) and the terminal closing (SIGHUP to it) all ask the program to stop: while an instance lives,
// each of them calls onStop on the default main context.
//
// The signals are blocked in the calling thread, so that the threads and processes started after it
// (GTK's and WebKit's, WebKit's network process above all, which holds the page's storage until it is
// written) inherit the mask: a signal meant for the whole program then reaches only this process, which
// can end the web view in order. This process still takes them: from a signalfd once they are pending,
// and through GLib's handler in any thread that leaves them unblocked. Where no signalfd can be made the
// signals are left unblocked and GLib's handler alone takes them: the program still stops in order when
// signalled by itself, but a signal to the whole group then reaches WebKit's processes too. A signal
// ignored when the instance is made (`nohup`) is left ignored, and is no stop request.
class StopSignals {
public:
  StopSignals(GSourceFunc onStop, gpointer data);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Whether the processes started from here on inherit the signals blocked.
  bool blocking() const { return reader_.blocking(); }

private:
  static gboolean onPending(gint fd, GIOCondition, gpointer self);

  GSourceFunc onStop_;
  gpointer data_;
  std::vector<int> watched_;
  posix::SignalReader reader_;
  guint sources_[4] = {};
};

}  // namespace soakwell::gtk
