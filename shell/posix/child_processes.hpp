#pragma once

#include <string_view>

namespace soakwell::posix {

// Whether a direct child of this process whose name (the kernel's, its first 15 characters) begins with
// `name` is still running. Read from /proc; without it, or under another name, nothing is found.
bool childRunning(std::string_view name);

}  // namespace soakwell::posix
