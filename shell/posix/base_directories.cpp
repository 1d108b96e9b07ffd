/*
 * Resolves the user's folders from the environment, accepting absolute paths alone and falling
 * back to the home folder.
 */
#include "base_directories.hpp"

#include <cstdlib>
#include <string>

#include <pwd.h>
#include <unistd.h>

namespace soakwell::posix {

namespace {

bool isAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

}  // namespace

// With value "data" and home "/home/u", belowHome ".cache" gives /home/u/.cache; the relative
// value is passed over.
std::optional<std::filesystem::path> baseDirectory(const char* value, const char* home, std::string_view belowHome) {
  if (isAbsolute(value)) return std::filesystem::path{value};
  if (isAbsolute(home)) return std::filesystem::path{home} / belowHome;
  return std::nullopt;
}

std::optional<std::filesystem::path> homeFolder() {
  const char* home = std::getenv("HOME");
  if (isAbsolute(home)) return std::filesystem::path{home};
  // The entry lives in static storage that a later lookup may overwrite, so its path is copied out
  // at once.
  const passwd* entry = getpwuid(geteuid());
  if (entry != nullptr && isAbsolute(entry->pw_dir)) return std::filesystem::path{entry->pw_dir};
  return std::nullopt;
}

// Changes the environment shared by all threads, so it must run before another thread may read it.
// An empty value counts as relative and is unset too.
void forgetRelativeBaseFolders() {
  for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && !isAbsolute(value)) ::unsetenv(variable);
  }
}

UserFolders userFolders() {
  UserFolders folders{.home = homeFolder(), .data = {}, .cache = {}};
  // Keeps the text alive for homeText, which points into it through both calls below.
  const std::string home = folders.home ? folders.home->string() : std::string{};
  const char* homeText = folders.home ? home.c_str() : nullptr;
  folders.data = baseDirectory(std::getenv("XDG_DATA_HOME"), homeText, ".local/share");
  folders.cache = baseDirectory(std::getenv("XDG_CACHE_HOME"), homeText, ".cache");
  return folders;
}

}  // namespace soakwell::posix
