#include "render_node.hpp"

#include <filesystem>
#include <system_error>

namespace soakwell::posix {

namespace {
constexpr const char* renderNodeDir = "/dev/dri";
}  // namespace

bool hasRenderNode() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(renderNodeDir, error)) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

}  // namespace soakwell::posix
