#pragma once

#include <thread>

#include "../platform.hpp"

namespace soakwell::posix {

// WebKitGTK writes the page's console messages to the standard error of its web process, which inherits
// ours. While a router lives, the process's standard error runs through a pipe, and each line goes where
// routeConsoleLine (core/console_line.hpp) sends it: the page's own log to standard output, the rest to the
// real standard error.
class ConsoleRouter {
public:
  explicit ConsoleRouter(PageOutput output);
  ~ConsoleRouter();
  ConsoleRouter(const ConsoleRouter&) = delete;
  ConsoleRouter& operator=(const ConsoleRouter&) = delete;

private:
  void forward();

  const PageOutput output_;
  int realStderr_ = -1;
  int pipeRead_ = -1;
  int stopRead_ = -1;
  int stopWrite_ = -1;
  std::thread reader_;
};

}  // namespace soakwell::posix
