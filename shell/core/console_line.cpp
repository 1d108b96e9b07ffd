#include "console_line.hpp"

#include <algorithm>
#include <array>
#include <optional>

namespace soakwell {

namespace {

constexpr std::string_view consoleWord = "CONSOLE ";
constexpr std::string_view nativeSource = "[native code]";
// The level names WebKit writes; a kind ("JS", "SECURITY", "NETWORK", …) may stand before one of them.
constexpr std::array<std::string_view, 7> levels{"LOG", "DEBUG", "INFO", "WARN", "ERROR", "TRACE", "TABLE"};

constexpr std::string_view pagePrefix = "[SOAKWELL] ";
constexpr std::string_view qualityPrefix = "[SOAKWELL] quality level ";
constexpr std::string_view markPrefix = "[SOAKWELL] mark ";

bool isUpperWord(std::string_view word) {
  return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// Takes one space-ended word off the front of `text`.
std::optional<std::string_view> takeWord(std::string_view& text) {
  const auto space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const auto word = text.substr(0, space);
  text.remove_prefix(space + 1);
  return word;
}

// The message of a console line, or nothing when the line is not one. A source holds no space (a URL
// with its position) unless it is "[native code]", so a message that merely quotes ": CONSOLE " in
// some other diagnostic is not mistaken for one.
std::optional<std::string_view> consoleMessage(std::string_view line) {
  std::string_view rest;
  if (line.starts_with(consoleWord)) {
    rest = line.substr(consoleWord.size());
  } else {
    const auto marker = line.find(": CONSOLE ");
    if (marker == std::string_view::npos) return std::nullopt;
    const auto source = line.substr(0, marker);
    if (source.empty() || (source != nativeSource && source.find(' ') != std::string_view::npos)) return std::nullopt;
    rest = line.substr(marker + 2 + consoleWord.size());
  }
  const auto isLevel = [](std::string_view word) { return std::find(levels.begin(), levels.end(), word) != levels.end(); };
  const auto first = takeWord(rest);
  if (!first) return std::nullopt;
  if (isLevel(*first)) return rest;
  if (!isUpperWord(*first)) return std::nullopt;
  const auto second = takeWord(rest);
  if (!second || !isLevel(*second)) return std::nullopt;
  return rest;
}

}  // namespace

ConsoleRoute routeConsoleLine(std::string_view line, PageOutput output) {
  const auto message = consoleMessage(line);
  if (!message || !message->starts_with(pagePrefix)) return {ConsoleStream::standardError, line};
  if (output == PageOutput::all || message->starts_with(qualityPrefix)) return {ConsoleStream::standardOutput, *message};
  // Marks exist for the bench builds; the product's page never writes them, and never shows them if it did.
  if (message->starts_with(markPrefix)) return {ConsoleStream::dropped, {}};
  return {ConsoleStream::standardError, line};
}

}  // namespace soakwell
