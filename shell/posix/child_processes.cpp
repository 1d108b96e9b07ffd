/*
 * Walks the children lists that /proc keeps for each of this process's threads, and looks up every
 * child's name and state by its pid.
 */
#include "child_processes.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace soakwell::posix {

bool childRunning(std::string_view name) {
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream children(task.path() / "children");
    for (long pid = 0; children >> pid;) {
      const std::string proc = "/proc/" + std::to_string(pid);
      std::string comm;
      std::string stat;
      std::getline(std::ifstream(proc + "/comm"), comm);
      std::getline(std::ifstream(proc + "/stat"), stat);
      // The state follows the parenthesised name; a zombie has ended.
      const auto close = stat.rfind(')');
      // The last parenthesis counts, since a name may hold some itself: in "42 (a) b) S 1" it is
      // at 8 and the state at 10. A child gone meanwhile leaves stat empty and is passed over.
      const bool running = close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
      if (running && comm.starts_with(name)) return true;
    }
  }
  return false;
}

}  // namespace soakwell::posix
