#include "resources.hpp"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include <brotli/decode.h>

#include "app.hpp"

namespace soakwell {

namespace {

// Longer targets or paths are not names the front end produces; refusing them bounds the work per
// request. The path is bounded too: "a" becomes "/a", so a target at the limit can yield a longer path,
// which must not then be refused when it comes back as a target.
constexpr std::size_t maxTargetLength = 1024;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

}  // namespace

const ResourceEntry* findResource(std::string_view path) {
  const auto table = resourceTable();
  const auto it = std::lower_bound(table.begin(), table.end(), path,
                                   [](const ResourceEntry& entry, std::string_view p) { return entry.path < p; });
  return it != table.end() && it->path == path ? &*it : nullptr;
}

std::optional<std::string> normaliseRequestPath(std::string_view target) {
  if (target.size() > maxTargetLength) return std::nullopt;
  target = target.substr(0, target.find_first_of("?#"));
  const auto decoded = percentDecode(target);
  if (!decoded) return std::nullopt;

  // Segments are checked after decoding so that "%2e%2e" cannot climb out either.
  std::string path;
  std::string_view rest = *decoded;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (segment.empty() || segment == ".") continue;
    if (segment == ".." || segment.find('\0') != std::string_view::npos || segment.find('\\') != std::string_view::npos) {
      return std::nullopt;
    }
    path += '/';
    path += segment;
  }
  if (path.empty()) return std::string{startPage};
  if (path.size() > maxTargetLength) return std::nullopt;
  return path;
}

std::string decompress(const ResourceEntry& entry) {
  std::string out(entry.size, '\0');
  std::size_t decodedSize = out.size();
  const auto result = BrotliDecoderDecompress(entry.compressed.size(), entry.compressed.data(), &decodedSize,
                                              reinterpret_cast<uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decodedSize != entry.size) {
    throw std::runtime_error("embedded resource " + std::string{entry.path} + " is corrupt");
  }
  return out;
}

ServedResource serveRequest(std::string_view target) {
  const auto path = normaliseRequestPath(target);
  const ResourceEntry* entry = path ? findResource(*path) : nullptr;
  if (entry == nullptr) entry = findResource(startPage);
  if (entry == nullptr) throw std::runtime_error("the resource table holds no start page");
  return ServedResource{*entry, decompress(*entry), entry->path == startPage};
}

}  // namespace soakwell
