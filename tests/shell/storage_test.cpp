// Where the web view's storage goes and what the shell does with a storage folder it cannot use.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "platform.hpp"
#include "posix/base_directories.hpp"
#include "posix/storage_folders.hpp"

namespace fs = std::filesystem;
using soakwell::posix::baseDirectory;
using soakwell::posix::FolderState;
using soakwell::posix::prepareFolder;
using soakwell::posix::RunStorage;
using soakwell::posix::UserFolders;

namespace {

constexpr std::string_view appId = "com.example.storage-test";

struct BaseCase {
  const char* name;
  const char* value;
  const char* home;
  std::optional<fs::path> expected;
};

// The base-directory rules: an absolute value is used, an empty or relative one ignored for the home's.
const BaseCase baseCases[] = {
    {"absolute_value_is_used", "/data", "/home/ann", fs::path{"/data"}},
    {"unset_falls_back_to_home", nullptr, "/home/ann", fs::path{"/home/ann/.local/share"}},
    {"empty_falls_back_to_home", "", "/home/ann", fs::path{"/home/ann/.local/share"}},
    {"relative_is_ignored", "data", "/home/ann", fs::path{"/home/ann/.local/share"}},
    {"dot_relative_is_ignored", "./data", "/home/ann", fs::path{"/home/ann/.local/share"}},
    {"absolute_value_without_home", "/data", nullptr, fs::path{"/data"}},
    {"nothing_without_home", nullptr, nullptr, std::nullopt},
    {"nothing_with_relative_home", "rel", "home/ann", std::nullopt},
};

void PrintTo(const BaseCase& c, std::ostream* os) { *os << c.name; }

class BaseDirectoryTest : public testing::TestWithParam<BaseCase> {};

TEST_P(BaseDirectoryTest, FollowsTheRules) {
  const auto& c = GetParam();
  EXPECT_EQ(baseDirectory(c.value, c.home, ".local/share"), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Rules, BaseDirectoryTest, testing::ValuesIn(baseCases),
                         [](const testing::TestParamInfo<BaseCase>& p) { return std::string{p.param.name}; });

// Relative ones leave the environment, so that nothing the run starts follows them either.
TEST(BaseDirectory, RelativeFoldersLeaveTheEnvironment) {
  const struct {
    const char* variable;
    const char* value;
    bool stays;
  } cases[] = {
      {"XDG_DATA_HOME", "data", false},    {"XDG_CACHE_HOME", "./cache", false}, {"XDG_CONFIG_HOME", "", false},
      {"XDG_STATE_HOME", "/state", true},  {"XDG_RUNTIME_DIR", "/run/user/1", true},
  };
  for (const auto& c : cases) ::setenv(c.variable, c.value, 1);
  soakwell::posix::forgetRelativeBaseFolders();
  for (const auto& c : cases) {
    const char* now = std::getenv(c.variable);
    EXPECT_EQ(now != nullptr, c.stays) << c.variable << "=" << c.value;
    ::unsetenv(c.variable);
  }
}

std::string readAll(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

mode_t modeOf(const fs::path& path) {
  struct stat st{};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// A scratch folder of the test's own, removed at its end.
class Scratch {
public:
  Scratch() {
    std::string name = (fs::temp_directory_path() / "soakwell-storage-test-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = name;
  }
  ~Scratch() {
    std::error_code error;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, error);
    fs::remove_all(path_, error);
  }
  const fs::path& path() const { return path_; }

private:
  fs::path path_;
};

// Root may mount; anyone else may in a user and mount namespace of this process's own (Debian allows
// unprivileged user namespaces), where they are root. This process runs no other thread, as unshare
// requires.
std::string enterMountNamespace() {
  if (::geteuid() == 0) return {};
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return std::string{"unshare: "} + std::strerror(errno);
  std::ofstream("/proc/self/setgroups") << "deny";
  std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
  std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
  return {};
}

// A small disk of its own (a tmpfs) at `path`, to fill or to make read-only; unmounted at the end.
// Where mounting is not permitted the test fails, saying what it needs: a full or read-only disk is
// what it is about.
class SmallDisk {
public:
  explicit SmallDisk(const fs::path& path) : path_(path) {
    fs::create_directories(path_);
    static const std::string entered = enterMountNamespace();
    if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=1m,nr_inodes=256,mode=0700") != 0) {
      problem_ = "cannot mount a small tmpfs at " + path_.string() + " (" + std::strerror(errno) +
                 (entered.empty() ? std::string{} : "; " + entered) +
                 "): the full- and read-only-disk tests need root or unprivileged user namespaces "
                 "(sysctl kernel.unprivileged_userns_clone=1)";
    }
  }
  ~SmallDisk() {
    if (problem_.empty()) ::umount2(path_.c_str(), MNT_DETACH);
  }
  const std::string& problem() const { return problem_; }

  void fill() const {
    // Every block, then every inode left.
    const int fd = ::open((path_ / "filler").c_str(), O_WRONLY | O_CREAT, 0600);
    static const char block[4096] = {};
    while (::write(fd, block, sizeof block) > 0) {
    }
    ::close(fd);
    for (int i = 0; ::mkdir((path_ / std::to_string(i)).c_str(), 0700) == 0; ++i) {
    }
  }
  void makeReadOnly() const { ::mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr); }

private:
  fs::path path_;
  std::string problem_;
};

#define REQUIRE_DISK(disk) ASSERT_EQ((disk).problem(), "")

// Made with its parents, each its owner's alone, and writable.
TEST(PrepareFolder, MakesAMissingFolderAndItsParentsPrivate) {
  const Scratch scratch;
  const fs::path folder = scratch.path() / "share" / appId;
  EXPECT_EQ(prepareFolder(folder, std::nullopt), FolderState::writable);
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(modeOf(folder.parent_path()), 0700u);
}

// One made readable by others (as earlier versions left theirs) becomes its owner's alone.
TEST(PrepareFolder, AnOpenFolderBecomesPrivate) {
  const Scratch scratch;
  const fs::path folder = scratch.path() / appId;
  fs::create_directory(folder);
  ::chmod(folder.c_str(), 0755);
  EXPECT_EQ(prepareFolder(folder, std::nullopt), FolderState::writable);
  EXPECT_EQ(modeOf(folder), 0700u);
}

struct NotAFolderCase {
  const char* name;
  const char* file;   // made as a file, relative to the scratch folder
  const char* folder; // the storage folder asked for
};

// A file where the folder or one of its parents should be ends the run, naming it.
const NotAFolderCase notAFolderCases[] = {
    {"the_folder_itself", "share/app", "share/app"},
    {"its_parent", "share", "share/app"},
    {"a_parent_further_up", "data", "data/share/app"},
};

void PrintTo(const NotAFolderCase& c, std::ostream* os) { *os << c.name; }

class NotAFolderTest : public testing::TestWithParam<NotAFolderCase> {};

TEST_P(NotAFolderTest, EndsTheRunNamingTheFile) {
  const Scratch scratch;
  const fs::path file = scratch.path() / GetParam().file;
  fs::create_directories(file.parent_path());
  writeFile(file, "not a folder");
  try {
    prepareFolder(scratch.path() / GetParam().folder, std::nullopt);
    FAIL() << "no error";
  } catch (const soakwell::ShellError& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find(file.string()), std::string::npos) << what;
    EXPECT_NE(what.find("not a folder"), std::string::npos) << what;
  }
  EXPECT_EQ(readAll(file), "not a folder");
}

INSTANTIATE_TEST_SUITE_P(Files, NotAFolderTest, testing::ValuesIn(notAFolderCases),
                         [](const testing::TestParamInfo<NotAFolderCase>& p) { return std::string{p.param.name}; });

TEST(PrepareFolder, ADanglingLinkKeepsNothingAndIsLeftAlone) {
  const Scratch scratch;
  const fs::path folder = scratch.path() / appId;
  fs::create_symlink(scratch.path() / "nowhere", folder);
  EXPECT_EQ(prepareFolder(folder, std::nullopt), FolderState::dangling);
  EXPECT_FALSE(fs::exists(scratch.path() / "nowhere"));
}

// The home is not made: a user without one (a system user's /nonexistent) runs keeping nothing.
TEST(PrepareFolder, AMissingHomeIsNotMade) {
  const Scratch scratch;
  const fs::path home = scratch.path() / "home";
  EXPECT_EQ(prepareFolder(home / ".local/share" / appId, home), FolderState::noHome);
  EXPECT_FALSE(fs::exists(home));
}

TEST(PrepareFolder, AReadOnlyDiskKeepsNothing) {
  const Scratch scratch;
  const SmallDisk disk{scratch.path() / "disk"};
  REQUIRE_DISK(disk);
  const fs::path folder = scratch.path() / "disk" / appId;
  fs::create_directory(folder);
  disk.makeReadOnly();
  EXPECT_EQ(prepareFolder(folder, std::nullopt), FolderState::readOnly);
  // Nor can one be made there.
  EXPECT_EQ(prepareFolder(scratch.path() / "disk" / "other", std::nullopt), FolderState::readOnly);
}

TEST(PrepareFolder, AFullDiskKeepsNothing) {
  const Scratch scratch;
  const SmallDisk disk{scratch.path() / "disk"};
  REQUIRE_DISK(disk);
  const fs::path folder = scratch.path() / "disk" / appId;
  fs::create_directory(folder);
  EXPECT_EQ(prepareFolder(folder, std::nullopt), FolderState::writable);
  disk.fill();
  EXPECT_EQ(prepareFolder(folder, std::nullopt), FolderState::full);
}

// Standard error while `body` runs.
template <typename F>
std::string stderrOf(F&& body) {
  testing::internal::CaptureStderr();
  body();
  return testing::internal::GetCapturedStderr();
}

std::size_t count(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The folders of a run in `root`: data and cache beside each other, the private copies in `runtime`.
struct RunFolders {
  RunFolders(const fs::path& root, const fs::path& runtimeFolder)
      : folders{.home = root, .data = root / "data", .cache = root / "cache"}, runtime(runtimeFolder) {
    fs::create_directories(runtime);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  }
  ~RunFolders() { ::unsetenv("XDG_RUNTIME_DIR"); }
  fs::path data() const { return *folders.data / appId; }
  bool runtimeEmpty() const { return fs::is_empty(runtime); }

  UserFolders folders;
  fs::path runtime;
};

TEST(RunStorage, WritableFoldersAreUsedAsTheyAreAndSayNothing) {
  const Scratch scratch;
  const RunFolders run{scratch.path(), scratch.path() / "runtime"};
  std::string said = stderrOf([&] {
    const RunStorage storage{appId, run.folders};
    EXPECT_TRUE(storage.kept());
    EXPECT_EQ(storage.data(), run.data());
    EXPECT_EQ(storage.cache(), *run.folders.cache / appId);
    EXPECT_TRUE(run.runtimeEmpty());
  });
  EXPECT_EQ(said, "");
  // Whatever the run writes is its owner's alone.
  const mode_t previous = ::umask(0);
  ::umask(previous);
  EXPECT_EQ(previous, 077u);
}

// On a full or read-only disk the run reads the stored level from a private copy and leaves the
// stored one as it was; it says so once, and the copy goes with the run.
struct UnwritableCase {
  const char* name;
  bool full;
  const char* said;
};

const UnwritableCase unwritableCases[] = {
    {"full_disk", true, "is full, so a quality level chosen in this run will not be kept"},
    {"read_only_disk", false, "is read-only, so a quality level chosen in this run will not be kept"},
};

void PrintTo(const UnwritableCase& c, std::ostream* os) { *os << c.name; }

class UnwritableTest : public testing::TestWithParam<UnwritableCase> {};

TEST_P(UnwritableTest, ReadsAPrivateCopyAndLeavesTheStoredLevel) {
  const Scratch scratch;
  const SmallDisk disk{scratch.path() / "disk"};
  REQUIRE_DISK(disk);
  // The runtime folder lives on another disk, as XDG_RUNTIME_DIR does.
  const RunFolders run{scratch.path() / "disk", scratch.path() / "runtime"};
  fs::create_directories(run.data() / "storage");
  writeFile(run.data() / "storage" / "level", "uhigh");
  if (GetParam().full) {
    disk.fill();
  } else {
    disk.makeReadOnly();
  }
  std::optional<fs::path> copy;
  const std::string said = stderrOf([&] {
    const RunStorage storage{appId, run.folders};
    EXPECT_FALSE(storage.kept());
    ASSERT_TRUE(storage.data());
    copy = storage.data();
    EXPECT_NE(*copy, run.data());
    EXPECT_EQ(readAll(*copy / "storage" / "level"), "uhigh");
    writeFile(*copy / "storage" / "level", "low");
  });
  EXPECT_EQ(count(said, GetParam().said), 1u) << said;
  EXPECT_EQ(count(said, "\n"), 1u) << said;
  EXPECT_EQ(readAll(run.data() / "storage" / "level"), "uhigh");
  EXPECT_FALSE(fs::exists(*copy));
  EXPECT_TRUE(run.runtimeEmpty());
}

INSTANTIATE_TEST_SUITE_P(Disks, UnwritableTest, testing::ValuesIn(unwritableCases),
                         [](const testing::TestParamInfo<UnwritableCase>& p) { return std::string{p.param.name}; });

}  // namespace
