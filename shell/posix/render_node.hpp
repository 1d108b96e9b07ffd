#pragma once

namespace soakwell::posix {

// Whether the machine has a DRM render node (/dev/dri/renderD*), that is a GPU that programs may draw with.
bool hasRenderNode();

}  // namespace soakwell::posix
