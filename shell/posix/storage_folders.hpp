#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base_directories.hpp"

namespace soakwell::posix {

// What a storage folder allows, found before the web view opens it.
enum class FolderState {
  writable,
  readOnly,  // a read-only disk, or a folder this user may not write in
  full,      // its disk has less left than a database needs to open (minFreeBytes, minFreeFiles)
  dangling,  // a link in its place leads nowhere
  noHome,    // it lies in a home folder that does not exist
};

// WebKit's storage is SQLite in write-ahead mode, which sizes its index file each time it opens a
// database; on a full disk that fails and WebKit deletes the database it could not read. A megabyte is
// ample for the one stored value and the files around it.
inline constexpr std::uintmax_t minFreeBytes = 1 << 20;
inline constexpr std::uintmax_t minFreeFiles = 64;

// Makes `folder` with its missing parents (mode 0700; nothing is made in a missing `home`), gives one
// of this user's that others may read to its owner alone, and says what it allows. Throws ShellError
// when it is not a folder, or cannot be made for another reason than those of FolderState.
FolderState prepareFolder(const std::filesystem::path& folder, const std::optional<std::filesystem::path>& home);

// Why a folder in `state` keeps nothing, for the notice: "/home/ann/.local/share/x is read-only".
std::string notKeptReason(FolderState state, const std::filesystem::path& folder,
                          const std::optional<std::filesystem::path>& home);

// The folders a run's web view keeps its storage in: the program's own two, `appId` in the user's data
// and cache folders, when each is writable. Otherwise the run works on a private copy of them (in
// XDG_RUNTIME_DIR, else the temporary folder), so that it still reads the stored level while it cannot
// write, leaves the stored one as it is, and says so once on standard error; the copy is removed when
// the run ends. Without even that, data() and cache() are nothing: the web view keeps its storage in
// memory. From the constructor on, everything this process and those it starts write is their owner's
// alone (umask 077). Throws ShellError as prepareFolder does.
class RunStorage {
public:
  RunStorage(std::string_view appId, const UserFolders& folders);
  ~RunStorage();
  RunStorage(const RunStorage&) = delete;
  RunStorage& operator=(const RunStorage&) = delete;

  const std::optional<std::filesystem::path>& data() const { return data_; }
  const std::optional<std::filesystem::path>& cache() const { return cache_; }
  // Whether what the page stores reaches the program's own data folder.
  bool kept() const { return kept_; }

private:
  std::optional<std::filesystem::path> data_;
  std::optional<std::filesystem::path> cache_;
  std::optional<std::filesystem::path> private_;
  bool kept_ = true;
};

}  // namespace soakwell::posix
