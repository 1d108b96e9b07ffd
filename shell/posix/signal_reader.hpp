#pragma once

#include <csignal>
#include <span>

namespace soakwell::posix {

// Takes a few signals through a signalfd: they are blocked in the calling thread, so that the threads
// and processes started after it inherit the mask, and read from the descriptor once pending. Where no
// signalfd can be made (the process ran out of descriptors) it says so on standard error and leaves the
// signals unblocked, for a handler of the caller's to take. The mask is as before once it ends.
class SignalReader {
public:
  explicit SignalReader(std::span<const int> signals);
  ~SignalReader();
  SignalReader(const SignalReader&) = delete;
  SignalReader& operator=(const SignalReader&) = delete;

  // Whether the signals are blocked and come through fd().
  bool blocking() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Reads the pending signals off the descriptor; returns how many there were.
  int takePending() const;

private:
  sigset_t set_{};
  sigset_t previous_{};
  int fd_ = -1;
};

// Whether `signal` is ignored in this process: `nohup` starts a program with SIGHUP ignored, a shell's
// `&` without job control with SIGINT ignored, and what was ignored at the start stays so.
bool ignored(int signal);

// Stray SIGUSR1 and SIGUSR2, which this process has no use for, no longer end it: a handler that does
// nothing takes them. Not SIG_IGN, which the processes started afterwards would inherit: WebKit's own
// stop their threads with SIGUSR1 and warn when they find it ignored.
void ignoreStraySignals();

}  // namespace soakwell::posix
