#pragma once

// What a platform backend provides to the shell: one window hosting a web view, an application scheme
// that answers every request of the page, a per-user storage folder and the run loop. The GTK backend
// lives in gtk/, over what any Unix shares in posix/ and the portable logic in core/; another platform
// adds its own directory beside them (win/) and implements runShell.

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app.hpp"
#include "core/command_line.hpp"
#include "core/console_line.hpp"

namespace soakwell {

struct SchemeResponse {
  std::string body;
  std::string_view mimeType;
  std::vector<std::pair<std::string_view, std::string_view>> headers;
};

struct ShellSpec {
  std::string_view appId;  // names the per-user data folder
  WindowSpec window;
  std::string_view scheme;
  std::string_view host;
  std::string_view startPath;  // path, with a query in the bench builds
  PageOutput pageOutput = PageOutput::quality;
  // The drivable build started by WebDriver: its web context accepts the driver's automation. Otherwise
  // the shell accepts none and opens no inspector socket.
  bool automation = false;
  // Answers a request target (path with optional query); called on the run loop's thread.
  std::function<SchemeResponse(std::string_view target)> serve;
};

// Start-up failed or the run loop ended in an error; what() names the cause.
struct ShellError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Opens the window and runs until it is closed; returns the process exit status. Throws ShellError.
int runShell(const ShellSpec& spec);

}  // namespace soakwell
