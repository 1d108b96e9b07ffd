/*
 * Finds or makes the folders a run stores its data and cache in, and falls back step by step when
 * they cannot be written. prepareFolder turns what the file system answers into a FolderState or
 * throws. RunStorage checks both folders before it chooses: its own where writable, a private
 * temporary one for the other, or none if that cannot be made. Its destructor removes just the
 * private folder.
 */
#include "storage_folders.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "../platform.hpp"

namespace soakwell::posix {

namespace fs = std::filesystem;

namespace {

constexpr mode_t privateMode = S_IRWXU;

[[noreturn]] void fail(const fs::path& folder, const std::string& what) {
  throw ShellError("cannot keep the storage in " + folder.string() + ": " + what);
}

// Compares whole path components, not characters: "/home/annex/x" is not inside "/home/ann",
// because "annex" differs from "ann". A folder counts as inside itself. Links and ".." are not
// resolved.
bool inside(const fs::path& path, const fs::path& folder) {
  const auto [end, rest] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return end == folder.end();
}

bool standsThere(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

// lstat looks at the link itself and stat at its target. Only ENOENT counts, so a link that loops
// or whose target may not be reached is not taken for a dangling one.
bool danglingLink(const fs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// Makes each missing folder of `folder`'s path, parents first.
std::optional<FolderState> makeFolders(const fs::path& folder) {
  fs::path made;
  for (const auto& part : folder) {
    made /= part;
    // Making first and asking afterwards leaves no gap in which another process could create the
    // folder: that ends as EEXIST, like the parents that stand already. For "/a/b" the calls are
    // "/", "/a" and "/a/b".
    if (::mkdir(made.c_str(), privateMode) == 0) continue;
    // Kept at once, since the stat calls below overwrite errno.
    const int error = errno;
    struct stat st{};
    if (error == EEXIST) {
      if (::stat(made.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) continue;
        fail(folder, made.string() + " is not a folder");
      }
      if (danglingLink(made)) return FolderState::dangling;
    }
    if (error == EROFS || error == EACCES || error == EPERM) return FolderState::readOnly;
    if (error == ENOSPC || error == EDQUOT) return FolderState::full;
    if (error == ENOTDIR) fail(folder, made.parent_path().string() + " is not a folder");
    fail(folder, std::strerror(error));
  }
  return std::nullopt;
}

// The first variable that names an existing folder by an absolute path wins; an unset, relative or
// stale one is skipped.
fs::path privateCopyRoot() {
  for (const char* variable : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    const char* value = std::getenv(variable);
    struct stat st{};
    if (value != nullptr && value[0] == '/' && ::stat(value, &st) == 0 && S_ISDIR(st.st_mode)) return value;
  }
  return "/tmp";
}

}  // namespace

FolderState prepareFolder(const fs::path& folder, const std::optional<fs::path>& home) {
  // Must come before makeFolders, which would otherwise create the missing home as one of the
  // parents. A home that is a dangling link goes on, to be reported as dangling further down.
  if (home && inside(folder, *home) && !standsThere(*home) && !danglingLink(*home)) return FolderState::noHome;
  struct stat st{};
  if (::stat(folder.c_str(), &st) != 0) {
    const int error = errno;
    if (error == ENOTDIR) {
      fs::path parent = folder.parent_path();
      // Climbs to the file that stands in the way, for the message: with a file at "/a/f" and the
      // folder "/a/f/x/y", it tries "/a/f/x", then stops at "/a/f".
      while (parent.has_relative_path() && !(::stat(parent.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))) {
        parent = parent.parent_path();
      }
      fail(folder, parent.string() + " is not a folder");
    }
    if (danglingLink(folder)) return FolderState::dangling;
    if (error != ENOENT) fail(folder, std::strerror(error));
    if (const auto state = makeFolders(folder)) return *state;
    // The checks below need st to describe the folder just made.
    if (::stat(folder.c_str(), &st) != 0) fail(folder, std::strerror(errno));
  }
  if (!S_ISDIR(st.st_mode)) fail(folder, folder.string() + " is not a folder");
  // Made by an earlier version with the default mode: only its owner's from now on.
  if (st.st_uid == ::geteuid() && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) ::chmod(folder.c_str(), privateMode);

  struct statvfs disk{};
  if (::access(folder.c_str(), W_OK | X_OK) != 0 || (::statvfs(folder.c_str(), &disk) == 0 && (disk.f_flag & ST_RDONLY))) {
    return FolderState::readOnly;
  }
  if (::statvfs(folder.c_str(), &disk) == 0) {
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 256 blocks of 4096
    // bytes are exactly minFreeBytes and pass, 255 are too few.
    const std::uintmax_t freeBytes = std::uintmax_t{disk.f_bavail} * disk.f_frsize;
    // A file system without a count of files (f_files 0) has no limit on them.
    if (freeBytes < minFreeBytes || (disk.f_files != 0 && disk.f_favail < minFreeFiles)) return FolderState::full;
  }
  return FolderState::writable;
}

std::string notKeptReason(FolderState state, const fs::path& folder, const std::optional<fs::path>& home) {
  switch (state) {
    case FolderState::writable:
      break;
    case FolderState::readOnly:
      return folder.string() + " is read-only";
    case FolderState::full:
      return "the disk of " + folder.string() + " is full";
    case FolderState::dangling:
      return folder.string() + " is a link to nothing";
    case FolderState::noHome:
      return home ? "the home folder " + home->string() + " does not exist" : "there is no home folder";
  }
  return {};
}

RunStorage::RunStorage(std::string_view appId, const UserFolders& folders) {
  ::umask(S_IRWXG | S_IRWXO);
  const auto own = [&](const std::optional<fs::path>& base) {
    return base ? std::optional<fs::path>{*base / appId} : std::nullopt;
  };
  // Without a base folder there is nothing to prepare, which is reported as a missing home.
  const auto check = [&](const std::optional<fs::path>& folder) {
    return folder ? prepareFolder(*folder, folders.home) : FolderState::noHome;
  };
  const auto data = own(folders.data);
  const auto cache = own(folders.cache);
  const FolderState dataState = check(data);
  const FolderState cacheState = check(cache);
  if (dataState == FolderState::writable) data_ = data;
  if (cacheState == FolderState::writable) cache_ = cache;
  // Both folders are the program's own, so kept_ stays at its initial true.
  if (data_ && cache_) return;

  // A private folder for what cannot be kept.
  std::string name = (privateCopyRoot() / "soakwell-XXXXXX").string();
  // mkdtemp replaces the X's in name itself and makes the folder for its owner alone.
  if (::mkdtemp(name.data()) != nullptr) {
    private_ = name;
    if (!cache_) cache_ = *private_ / "cache";
    if (!data_) {
      data_ = *private_ / "data";
      // What can be read is read: the level stored before stays the page's while the run cannot write.
      std::error_code error;
      if (dataState == FolderState::readOnly || dataState == FolderState::full) {
        // An error is not reported: the run goes on with whatever was copied.
        fs::copy(*data, *data_, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
      }
    }
  } else {
    // Nowhere to write at all: the storage lives in memory for this run.
    data_.reset();
    // The cache goes too, even where one of the two was writable.
    cache_.reset();
  }
  // A private data folder has another path than the program's own. A private cache alone leaves
  // kept_ true.
  kept_ = data_ && data_ == data;
  if (!kept_) {
    // A writable data folder gets here only when the cache was not writable and mkdtemp failed,
    // hence the second reason.
    const std::string reason = dataState != FolderState::writable
                                   ? notKeptReason(dataState, data.value_or(fs::path{}), folders.home)
                                   : "no temporary folder could be made for the cache";
    std::fprintf(stderr, "SOAKWELL: %s, so a quality level chosen in this run will not be kept\n", reason.c_str());
  }
}

RunStorage::~RunStorage() {
  if (!private_) return;
  std::error_code error;
  // Links copied into the folder are removed themselves, not what they point to.
  fs::remove_all(*private_, error);
}

}  // namespace soakwell::posix
