#pragma once

// Where one line that WebKit wrote to the process's standard error belongs. WebKit writes a page's
// console message as "<source>:<line>:<column>: CONSOLE [<kind> ]<level> <message>"; the source is
// "[native code]" (without position) for a call made from a callback, and absent altogether for some
// messages of the engine itself ("CONSOLE JS ERROR Unhandled Promise Rejection: …").

#include <string_view>


namespace soakwell {

// Which of the page's console lines that begin "[SOAKWELL] " reach standard output, their source
// prefix removed; every other console line goes to standard error.
enum class PageOutput {
  quality,  // the product: the quality lines only, its one informational output; marks are dropped
  all,      // the bench builds: quality lines and marks alike
};

enum class ConsoleStream { standardOutput, standardError, dropped };

struct ConsoleRoute {
  ConsoleStream stream;
  std::string_view text;  // what to write, without the line end: the message alone on standard output
};

// `line` comes without its line end. Lines that are not console messages (GLib and GTK diagnostics,
// the continuation lines of a message spanning several lines) go to standard error unchanged.
ConsoleRoute routeConsoleLine(std::string_view line, PageOutput output);

}  // namespace soakwell
