/*
 * Sets up how this process receives signals: some through a descriptor, two by an empty handler.
 */
#include "signal_reader.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace soakwell::posix {

SignalReader::SignalReader(std::span<const int> signals) {
  sigemptyset(&set_);
  for (const int signal : signals) sigaddset(&set_, signal);
  // Non-blocking, since takePending reads until a read fails; otherwise its last read would wait
  // for another signal.
  fd_ = signalfd(-1, &set_, SFD_CLOEXEC | SFD_NONBLOCK);
  if (fd_ >= 0) {
    pthread_sigmask(SIG_BLOCK, &set_, &previous_);
  } else {
    // Starting matters more than the shield: blocked with nothing to read them, the signals would
    // never stop the program at all.
    std::fprintf(stderr, "SOAKWELL: signalfd failed (%s): SIGTERM, SIGINT and SIGHUP reach WebKit's processes too\n",
                 std::strerror(errno));
    // A null set changes nothing and only fetches the mask, so the destructor can restore
    // previous_ in either case.
    pthread_sigmask(SIG_BLOCK, nullptr, &previous_);
  }
}

SignalReader::~SignalReader() {
  if (fd_ >= 0) close(fd_);
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

// Standard signals do not queue: two SIGTERMs before a read count as one.
int SignalReader::takePending() const {
  int count = 0;
  signalfd_siginfo info{};
  while (read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) ++count;
  return count;
}

bool ignored(int signal) {
  struct sigaction action{};
  return sigaction(signal, nullptr, &action) == 0 && !(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_IGN;
}

void ignoreStraySignals() {
  struct sigaction action{};
  action.sa_handler = [](int) {};
  // Interrupted system calls resume where they can. Across exec a handled signal returns to its
  // default action.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGUSR1, SIGUSR2}) sigaction(signal, &action, nullptr);
}

}  // namespace soakwell::posix
