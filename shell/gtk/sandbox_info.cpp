/*
 * Notes at construction whether the .flatpak folder was already there, and uses that at
 * destruction to decide whether the folder itself may go.
 */
#include "sandbox_info.hpp"

#include <string>
#include <system_error>

#include <glib.h>
#include <unistd.h>

namespace soakwell::gtk {

namespace fs = std::filesystem;

SandboxInfo::SandboxInfo() : folder_(fs::path{g_get_user_runtime_dir()} / ".flatpak") {
  std::error_code error;
  existed_ = fs::exists(folder_, error);
}

SandboxInfo::~SandboxInfo() {
  // The closing dash keeps process 12 from also matching webkit-123-1, a folder of process 123.
  const std::string ours = "webkit-" + std::to_string(::getpid()) + "-";
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder_, error)) {
    if (entry.path().filename().string().starts_with(ours)) fs::remove_all(entry.path(), error);
  }
  if (!existed_) fs::remove(folder_, error);  // only when empty
}

}  // namespace soakwell::gtk
