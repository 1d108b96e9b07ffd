#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace soakwell {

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

}  // namespace soakwell
