#pragma once

#include <cstdint>
#include <string_view>

#include "build_info.hpp"

namespace soakwell {

struct Rgb {
  std::uint8_t red;
  std::uint8_t green;
  std::uint8_t blue;
};

// The sizes are those of the page inside the window, whatever decoration the window system adds.
struct WindowSpec {
  std::string_view title;
  int width;
  int height;
  int minWidth;
  int minHeight;
  Rgb background;  // the page's own background, shown from the window's first picture until the page paints
};

inline constexpr WindowSpec mainWindow{
    .title = "SOAKWELL \u2014 Soak Oversight Trainer",
    .width = 1280,
    .height = 800,
    .minWidth = 360,
    .minHeight = 640,
    .background = {0x0d, 0x11, 0x17},
};

// The page is served from this scheme and host; the pair is the page's origin ('self' in the policy).
inline constexpr std::string_view appScheme = "soakwell";
inline constexpr std::string_view appHost = "app";
inline constexpr std::string_view startPage = "/index.html";
// Added to the start page's query where GL is software, which the page cannot tell for itself there.
inline constexpr std::string_view softwareGlParameter = "gl=software";

}  // namespace soakwell
