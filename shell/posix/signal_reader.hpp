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

}  // namespace soakwell::posix
