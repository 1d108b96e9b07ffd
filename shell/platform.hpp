#pragma once

// What a platform backend provides to the shell: one window hosting a web view, an application scheme
// that answers every request of the page, a per-user storage folder and the run loop. The GTK backend
// lives in gtk/; another platform adds its own directory beside it and implements runShell.

#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app.hpp"

namespace soakwell {

struct SchemeResponse {
  std::string body;
  std::string_view mimeType;
  std::vector<std::pair<std::string_view, std::string_view>> headers;
};

// Which of the page's console lines that begin "[SOAKWELL] " reach standard output, their source
// prefix removed; every other console line goes to standard error.
enum class PageOutput {
  quality,  // the product: the quality lines only, its one informational output; marks are dropped
  all,      // the bench builds: quality lines and marks alike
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

// An option a build takes besides --help and --version, a switch without a value: set when given.
struct CommandOption {
  std::string_view name;     // the long name, without its dashes
  std::string_view summary;  // its line in the usage
  bool* given;
};

// Reads the command line before anything of the window starts, so that it needs no display: --help and
// --version print on standard output and give 0; an unknown option or any other argument prints one line
// and the usage on standard error and gives 2; a command line to run with gives nothing.
std::optional<int> readCommandLine(int argc, char** argv, std::span<const CommandOption> options);

// Opens the window and runs until it is closed; returns the process exit status. Throws ShellError.
int runShell(const ShellSpec& spec);

}  // namespace soakwell
