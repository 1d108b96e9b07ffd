// The command line, read with GLib's option parser as GNOME programs read theirs.

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <glib.h>

#include "../platform.hpp"
#include "owned.hpp"

namespace soakwell {

namespace {

constexpr const char* summary = "Opens the SOAKWELL window, a joke hot-tub simulator in real-time 3D.";
// The window's own keys; the page's keys are in its help text.
constexpr const char* keysHelp =
    "Keys in the window:\n"
    "  Ctrl+Q, Ctrl+W   close the window (the chosen quality level is kept)\n"
    "  F11              full screen on or off\n"
    "  Tab              the 3D view and the buttons in turn; in the view the arrow keys orbit,\n"
    "                   + and - zoom, N and P choose a prop to move with the arrows";
constexpr int usageStatus = 2;

struct OptionContextRelease {
  void operator()(GOptionContext* context) const noexcept { g_option_context_free(context); }
};
struct StrvRelease {
  void operator()(gchar** strv) const noexcept { g_strfreev(strv); }
};

}  // namespace

std::optional<int> readCommandLine(int argc, char** argv, std::span<const CommandOption> options) {
  gboolean help = FALSE;
  gboolean version = FALSE;
  // GLib wants NUL-terminated texts and gboolean flags; the table's entries are copied into both.
  std::vector<std::string> texts;
  texts.reserve(2 * options.size());
  std::vector<gboolean> given(options.size(), FALSE);
  std::vector<GOptionEntry> entries{
      {"help", 'h', G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE, &help, "Show this help and exit", nullptr},
      {"version", 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE, &version, "Show the version and exit", nullptr},
  };
  for (std::size_t i = 0; i < options.size(); ++i) {
    const std::string& name = texts.emplace_back(options[i].name);
    const std::string& line = texts.emplace_back(options[i].summary);
    entries.push_back({name.c_str(), 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE, &given[i], line.c_str(), nullptr});
  }
  entries.push_back({});

  // GLib's own --help would print and exit from inside the parser; this one is an entry of the table.
  const std::unique_ptr<GOptionContext, OptionContextRelease> context{g_option_context_new(nullptr)};
  g_option_context_set_help_enabled(context.get(), FALSE);
  g_option_context_set_summary(context.get(), summary);
  g_option_context_set_description(context.get(), keysHelp);
  g_option_context_add_main_entries(context.get(), entries.data(), nullptr);

  // argv ends in a null pointer, as C guarantees; the parser takes out what it read and frees it.
  const std::unique_ptr<gchar*, StrvRelease> args{g_strdupv(argv)};
  gchar** remaining = args.get();
  GError* raw = nullptr;
  const bool read = g_option_context_parse_strv(context.get(), &remaining, &raw);
  const gtk::GErrorPtr error{raw};
  const gtk::GCharPtr usage{g_option_context_get_help(context.get(), TRUE, nullptr)};
  const gtk::GCharPtr program{g_path_get_basename(argc > 0 ? argv[0] : "soakwell")};

  std::string mistake;
  if (!read) {
    mistake = error->message;
  } else if (remaining[0] != nullptr) {
    // What is left are operands, which the program takes none of; GLib leaves the "--" that ends the
    // options among them.
    gchar** operand = remaining + 1;
    if (*operand != nullptr && std::string_view{*operand} == "--") ++operand;
    if (*operand != nullptr) mistake = std::string{"unexpected argument '"} + *operand + "'";
  }
  if (!mistake.empty()) {
    std::fprintf(stderr, "%s: %s\n%s", program.get(), mistake.c_str(), usage.get());
    return usageStatus;
  }
  if (help) {
    std::fputs(usage.get(), stdout);
    return 0;
  }
  if (version) {
    std::printf("%s %s\n", std::string{build::productName}.c_str(), std::string{build::version}.c_str());
    return 0;
  }
  for (std::size_t i = 0; i < options.size(); ++i) *options[i].given = given[i] != FALSE;
  return std::nullopt;
}

}  // namespace soakwell
