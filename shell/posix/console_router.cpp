#include "console_router.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "../platform.hpp"
#include "core/console_line.hpp"

namespace soakwell::posix {

namespace {

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere left to report to
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

ConsoleRouter::ConsoleRouter(PageOutput output) : output_(output) {
  int logPipe[2];
  int stopPipe[2];
  if (::pipe2(logPipe, O_CLOEXEC) != 0) throw ShellError("cannot create the console pipe");
  if (::pipe2(stopPipe, O_CLOEXEC) != 0) {
    ::close(logPipe[0]);
    ::close(logPipe[1]);
    throw ShellError("cannot create the console pipe");
  }
  // The log is a courtesy: a reader that goes away (`soakwell | head`) must not end the program.
  std::signal(SIGPIPE, SIG_IGN);
  std::fflush(stderr);
  realStderr_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  // dup2 clears close-on-exec, so the web view's processes inherit the pipe as their standard error.
  ::dup2(logPipe[1], STDERR_FILENO);
  ::close(logPipe[1]);
  pipeRead_ = logPipe[0];
  stopRead_ = stopPipe[0];
  stopWrite_ = stopPipe[1];
  reader_ = std::thread([this] { forward(); });
}

ConsoleRouter::~ConsoleRouter() {
  std::fflush(stderr);
  ::dup2(realStderr_, STDERR_FILENO);
  writeAll(stopWrite_, "x");
  reader_.join();
  for (const int fd : {realStderr_, pipeRead_, stopRead_, stopWrite_}) ::close(fd);
}

// Runs on its own thread so that a busy main loop never blocks a process writing its log.
void ConsoleRouter::forward() {
  std::string pending;
  std::string out;
  char buffer[4096];
  pollfd fds[2] = {{pipeRead_, POLLIN, 0}, {stopRead_, POLLIN, 0}};
  bool stopping = false;
  while (true) {
    // Once asked to stop, only what is already in the pipe is passed on: a web process that outlives
    // the window may hold the pipe open.
    if (::poll(fds, 2, stopping ? 0 : -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) stopping = true;
    if ((fds[0].revents & (POLLIN | POLLHUP)) == 0) {
      if (stopping) break;
      continue;
    }
    const ssize_t n = ::read(pipeRead_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      const auto route = routeConsoleLine({pending.data() + start, end - start}, output_);
      if (route.stream == ConsoleStream::dropped) continue;
      const int fd = route.stream == ConsoleStream::standardOutput ? STDOUT_FILENO : realStderr_;
      // One write per line: a reader never sees half a line.
      out.assign(route.text).push_back('\n');
      writeAll(fd, out);
    }
    pending.erase(0, start);
  }
  writeAll(realStderr_, pending);
}

}  // namespace soakwell::posix
