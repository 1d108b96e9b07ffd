#pragma once

namespace soakwell::posix {

// Whether the machine has a DRM render node (/dev/dri/renderD*), that is a GPU that programs may draw with.
bool hasRenderNode();

// Whether GL here is Mesa's software renderer: no render node, or LIBGL_ALWAYS_SOFTWARE set to a true
// value, as Mesa reads it.
bool drawsInSoftware();

}  // namespace soakwell::posix
