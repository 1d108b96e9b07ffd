/*
 * Looks for a way to play sound, from the cheapest test to the widest: environment variables, then
 * the sockets and set-up files of sound servers and ALSA, then the device folder. The first hit
 * answers, and nothing is opened or played.
 */
#include "sound_output.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base_directories.hpp"

namespace soakwell::posix {

namespace {
constexpr const char* soundDeviceDir = "/dev/snd";

bool isSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}
}  // namespace

bool hasSoundOutput() {
  if (isSet("PULSE_SERVER") || isSet("ASOUNDRC")) return true;
  std::vector<std::filesystem::path> setUps{"/run/pulse/native", "/etc/asound.conf"};
  // A relative value is passed over, as it would be resolved against the working directory.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    setUps.push_back(std::filesystem::path(runtime) / "pulse" / "native");
    setUps.push_back(std::filesystem::path(runtime) / "pipewire-0");
  }
  if (const auto home = homeFolder()) setUps.push_back(*home / ".asoundrc");
  std::error_code error;
  for (const auto& path : setUps) {
    if (std::filesystem::exists(path, error)) return true;
  }
  for (const auto& entry : std::filesystem::directory_iterator(soundDeviceDir, error)) {
    // A playback device: pcmC<card>D<device>p.
    const std::string name = entry.path().filename().string();
    // "pcmC0D0p" plays, while "pcmC0D0c" only records.
    if (name.starts_with("pcmC") && name.ends_with('p')) return true;
  }
  return false;
}

}  // namespace soakwell::posix
