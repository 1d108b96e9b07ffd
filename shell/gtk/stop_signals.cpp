/*
 * Stop signals arrive by two routes, GLib's handlers and a signalfd watched by the main loop, and
 * both call the same onStop. An instance has to be made and destroyed in one thread, because the
 * saved mask is that thread's own. onStop must return G_SOURCE_CONTINUE, since the destructor
 * removes the sources by their stored ids.
 */
#include "stop_signals.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <glib-unix.h>

namespace soakwell::gtk {

namespace {

constexpr int stopSignals[] = {SIGTERM, SIGINT, SIGHUP};

}  // namespace

StopSignals::StopSignals(GSourceFunc onStop, gpointer data) : onStop_(onStop), data_(data) {
  sigemptyset(&set_);
  for (const int signal : stopSignals) sigaddset(&set_, signal);
  fd_ = signalfd(-1, &set_, SFD_CLOEXEC | SFD_NONBLOCK);
  if (fd_ >= 0) {
    pthread_sigmask(SIG_BLOCK, &set_, &previous_);
  } else {
    // Starting matters more than the shield: blocked with nothing to read them, the signals would
    // never stop the program at all.
    std::fprintf(stderr, "SOAKWELL: signalfd failed (%s): SIGTERM, SIGINT and SIGHUP reach WebKit's processes too\n",
                 std::strerror(errno));
    // A null set changes nothing and only reads the mask, so the destructor can restore it either
    // way.
    pthread_sigmask(SIG_BLOCK, nullptr, &previous_);
  }
  guint* source = sources_;
  for (const int signal : stopSignals) *source++ = g_unix_signal_add(signal, onStop, data);
  if (fd_ >= 0) *source = g_unix_fd_add(fd_, G_IO_IN, &StopSignals::onPending, this);
}

StopSignals::~StopSignals() {
  for (const guint source : sources_) {
    if (source != 0) g_source_remove(source);
  }
  // Closed after its source is removed, so that the main loop never polls a closed descriptor.
  if (fd_ >= 0) close(fd_);
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

gboolean StopSignals::onPending(gint fd, GIOCondition, gpointer self) {
  const auto& signals = *static_cast<StopSignals*>(self);
  // The descriptor is non-blocking, so the read loop ends once no signal is pending.
  signalfd_siginfo info{};
  while (read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) signals.onStop_(signals.data_);
  return G_SOURCE_CONTINUE;
}

}  // namespace soakwell::gtk
