/*
 * Tells software drawing from drawing on a GPU by two tests in turn: a look through the device
 * folder, then an environment variable.
 */
#include "render_node.hpp"

#include <array>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace soakwell::posix {

namespace {
constexpr const char* renderNodeDir = "/dev/dri";
// The words Mesa takes for true, in any case.
constexpr std::array<std::string_view, 5> mesaTrue{"1", "t", "true", "y", "yes"};
}  // namespace

bool hasRenderNode() {
  std::error_code error;
  // With an error code given, a folder that cannot be opened is an empty range instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(renderNodeDir, error)) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

bool drawsInSoftware() {
  if (!hasRenderNode()) return true;
  const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  if (forced == nullptr) return false;
  std::string value{forced};
  // tolower is undefined for negative values, hence the unsigned char. "TRUE" turns into "true"
  // and matches.
  for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto word : mesaTrue) {
    if (value == word) return true;
  }
  return false;
}

}  // namespace soakwell::posix
