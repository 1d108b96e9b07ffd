// The command line, read the way GNU and GLib programs read theirs: long options anywhere before "--",
// short ones grouped behind one dash, and the usage laid out as GLib lays out a GNOME program's.

#include "command_line.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "build_info.hpp"

namespace soakwell {

namespace {

constexpr std::string_view summary = "Opens the SOAKWELL window, a joke hot-tub simulator in real-time 3D.";
// The window's own keys, after the options; the page's keys are in its help text.
constexpr std::string_view keysHelp =
    "Keys in the window:\n"
    "  Ctrl+Q, Ctrl+W   close the window (the chosen quality level is kept)\n"
    "  F11              full screen on or off\n"
    "  Tab              the 3D view and the buttons in turn; in the view the arrow keys orbit,\n"
    "                   + and - zoom, N and P choose a prop to move with the arrows\n";
constexpr int usageStatus = 2;
// Between the widest option and its summary.
constexpr std::size_t summaryGap = 5;

struct Option {
  char shortName;  // 0: none
  std::string_view name;
  std::string_view summary;
  bool* given;
};

// The name the program was started by, as basename(1) gives it.
std::string programName(int argc, char** argv) {
  std::string_view path = argc > 0 && argv[0] != nullptr ? argv[0] : "soakwell";
  if (path.empty()) return ".";
  const auto end = path.find_last_not_of('/');
  if (end == std::string_view::npos) return "/";
  path = path.substr(0, end + 1);
  const auto slash = path.rfind('/');
  return std::string{slash == std::string_view::npos ? path : path.substr(slash + 1)};
}

std::string optionColumn(const Option& option) {
  std::string column;
  if (option.shortName != 0) column.append("-").append(1, option.shortName).append(", ");
  return column.append("--").append(option.name);
}

std::string usage(const std::string& program, const std::vector<Option>& table) {
  std::size_t width = 0;
  for (const auto& option : table) width = std::max(width, optionColumn(option).size());
  std::string text = "Usage:\n  " + program + " [OPTION\u2026]\n\n" + std::string{summary} + "\n\nOptions:\n";
  for (const auto& option : table) {
    const std::string column = optionColumn(option);
    text.append("  ").append(column).append(width + summaryGap - column.size(), ' ');
    text.append(option.summary).append("\n");
  }
  return text.append("\n").append(keysHelp).append("\n");
}

// Reads one argument that begins with a dash; returns the mistake, or nothing when it was understood.
std::optional<std::string> readOption(std::string_view argument, const std::vector<Option>& table) {
  const std::string unknown = "Unknown option " + std::string{argument};
  if (argument.starts_with("--")) {
    // A switch takes no value, and one given is let pass, as GLib lets it.
    const std::string_view name = argument.substr(2, argument.find('=') - 2);
    const auto option = std::find_if(table.begin(), table.end(), [&](const Option& o) { return o.name == name; });
    if (name.empty() || option == table.end()) return unknown;
    *option->given = true;
    return std::nullopt;
  }
  // A group of short switches is read whole or not at all.
  std::vector<bool*> named;
  for (const char letter : argument.substr(1)) {
    const auto option =
        std::find_if(table.begin(), table.end(), [&](const Option& o) { return o.shortName != 0 && o.shortName == letter; });
    if (option == table.end()) return unknown;
    named.push_back(option->given);
  }
  for (bool* given : named) *given = true;
  return std::nullopt;
}

}  // namespace

std::optional<int> readCommandLine(int argc, char** argv, std::span<const CommandOption> options) {
  bool help = false;
  bool version = false;
  // The build's own switches are handed over only once the whole line is understood.
  const auto given = std::make_unique<bool[]>(options.size());
  std::vector<Option> table{
      {'h', "help", "Show this help and exit", &help},
      {0, "version", "Show the version and exit", &version},
  };
  for (std::size_t i = 0; i < options.size(); ++i) table.push_back({0, options[i].name, options[i].summary, &given[i]});

  // Options are read wherever they stand before "--"; a mistake among them counts before any operand,
  // of which the program takes none.
  std::optional<std::string> mistake;
  std::optional<std::string> operand;
  bool optionsEnded = false;
  for (int i = 1; i < argc && !mistake; ++i) {
    const std::string_view argument = argv[i];
    if (!optionsEnded && argument == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && argument.size() > 1 && argument.front() == '-') {
      mistake = readOption(argument, table);
    } else if (!operand) {
      operand = "unexpected argument '" + std::string{argument} + "'";
    }
  }
  if (!mistake) mistake = operand;
  const std::string program = programName(argc, argv);
  if (mistake) {
    std::fprintf(stderr, "%s: %s\n%s", program.c_str(), mistake->c_str(), usage(program, table).c_str());
    return usageStatus;
  }
  if (help) {
    std::fputs(usage(program, table).c_str(), stdout);
    return 0;
  }
  if (version) {
    std::printf("%s %s\n", std::string{build::productName}.c_str(), std::string{build::version}.c_str());
    return 0;
  }
  for (std::size_t i = 0; i < options.size(); ++i) *options[i].given = given[i];
  return std::nullopt;
}

}  // namespace soakwell
