#pragma once

#include <thread>

namespace soakwell::gtk {

// WebKitGTK writes the page's console messages to the standard error of its web process, which inherits
// ours. While a router lives, the process's standard error runs through a pipe: console lines go on to
// standard output, where the page's log belongs, and everything else to the real standard error.
class ConsoleRouter {
public:
  ConsoleRouter();
  ~ConsoleRouter();
  ConsoleRouter(const ConsoleRouter&) = delete;
  ConsoleRouter& operator=(const ConsoleRouter&) = delete;

private:
  void forward();

  int realStderr_ = -1;
  int pipeRead_ = -1;
  int stopRead_ = -1;
  int stopWrite_ = -1;
  std::thread reader_;
};

}  // namespace soakwell::gtk
