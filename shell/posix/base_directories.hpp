#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace soakwell::posix {

// A user folder by the XDG base-directory rules: `value` (the variable's, or null when unset) when it
// is an absolute path; an empty or relative one is ignored, and the folder is then `belowHome` in the
// home folder. Nothing without an absolute home either.
std::optional<std::filesystem::path> baseDirectory(const char* value, const char* home, std::string_view belowHome);

// The home folder: HOME when it is an absolute path, else the user's entry in the password database;
// nothing when neither names one.
std::optional<std::filesystem::path> homeFolder();

struct UserFolders {
  std::optional<std::filesystem::path> home;
  std::optional<std::filesystem::path> data;   // $XDG_DATA_HOME, else ~/.local/share
  std::optional<std::filesystem::path> cache;  // $XDG_CACHE_HOME, else ~/.cache
};

// Takes out of this process's environment each XDG base folder (data, config, state, cache, runtime)
// that names a relative path, so that everything the run starts (GTK, WebKit's processes, the GL
// driver's shader cache) ignores it too and falls back to its default, as the rules say.
void forgetRelativeBaseFolders();

// The folders of this process's environment.
UserFolders userFolders();

}  // namespace soakwell::posix
