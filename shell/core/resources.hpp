#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace soakwell {

// One file of the built front end, brotli-compressed at build time.
struct ResourceEntry {
  std::string_view path;  // absolute, normalised: "/assets/index-3f2a.js"
  std::string_view mimeType;
  std::span<const unsigned char> compressed;
  std::size_t size;  // decompressed byte count
};

// The table the build generates from the front end's output directory, sorted by path.
std::span<const ResourceEntry> resourceTable();

// The table entry for an exact normalised path, or nullptr.
const ResourceEntry* findResource(std::string_view path);

// Turns a request target ("/a/b.js?x#y", percent-encoded) into a table path. Returns nothing for
// targets that can never name a resource: malformed escapes, NUL bytes, ".." segments, overlong input.
// An empty path names the start page.
std::optional<std::string> normaliseRequestPath(std::string_view target);

// The decompressed bytes; throws std::runtime_error if the stored data does not decode to `size` bytes.
std::string decompress(const ResourceEntry& entry);

struct ServedResource {
  const ResourceEntry& entry;
  std::string body;
  bool isPage;  // the page carries the content-security policy
};

// What the application scheme answers for a request target: the named resource, else the page.
ServedResource serveRequest(std::string_view target);

}  // namespace soakwell
