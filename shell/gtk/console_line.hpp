#pragma once

// Where one line that WebKit wrote to the process's standard error belongs. WebKit writes a page's
// console message as "<source>:<line>:<column>: CONSOLE [<kind> ]<level> <message>"; the source is
// "[native code]" (without position) for a call made from a callback, and absent altogether for some
// messages of the engine itself ("CONSOLE JS ERROR Unhandled Promise Rejection: …").

#include <string_view>

#include "../platform.hpp"

namespace soakwell::gtk {

enum class ConsoleStream { standardOutput, standardError, dropped };

struct ConsoleRoute {
  ConsoleStream stream;
  std::string_view text;  // what to write, without the line end: the message alone on standard output
};

// `line` comes without its line end. Lines that are not console messages (GLib and GTK diagnostics,
// the continuation lines of a message spanning several lines) go to standard error unchanged.
ConsoleRoute routeConsoleLine(std::string_view line, PageOutput output);

}  // namespace soakwell::gtk
