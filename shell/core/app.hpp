#pragma once

#include <string_view>

#include "build_info.hpp"

namespace soakwell {

struct WindowSpec {
  std::string_view title;
  int width;
  int height;
  int minWidth;
  int minHeight;
};

inline constexpr WindowSpec mainWindow{
    .title = "SOAKWELL \u2014 Soak Oversight Trainer",
    .width = 1280,
    .height = 800,
    .minWidth = 360,
    .minHeight = 640,
};

// The page is served from this scheme and host; the pair is the page's origin ('self' in the policy).
inline constexpr std::string_view appScheme = "soakwell";
inline constexpr std::string_view appHost = "app";
inline constexpr std::string_view startPage = "/index.html";

}  // namespace soakwell
