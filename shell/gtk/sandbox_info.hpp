#pragma once

#include <filesystem>

namespace soakwell::gtk {

// WebKit's sandbox (bubblewrap) writes an info file for each process it starts, as Flatpak does, into
// .flatpak/webkit-<pid>-<n>/ in GLib's user runtime folder (XDG_RUNTIME_DIR, else the user's cache
// folder), and never removes it. While an instance lives it stands for this run's: on its end the run's
// folders go, and .flatpak too when the run made it and it is left empty.
class SandboxInfo {
public:
  SandboxInfo();
  ~SandboxInfo();
  SandboxInfo(const SandboxInfo&) = delete;
  SandboxInfo& operator=(const SandboxInfo&) = delete;

private:
  std::filesystem::path folder_;  // <runtime>/.flatpak
  bool existed_;
};

}  // namespace soakwell::gtk
