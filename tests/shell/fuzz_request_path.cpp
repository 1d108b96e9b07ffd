// libFuzzer target for the application scheme's request handling: arbitrary bytes as a request target
// go through path normalisation, table lookup and serving. Any broken invariant aborts, so the fuzzer
// keeps the input as a crash artifact.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/app.hpp"
#include "core/resources.hpp"

using namespace soakwell;

namespace {

void require(bool holds, const char* what, std::string_view target) {
  if (holds) return;
  std::fprintf(stderr, "invariant broken: %s (target of %zu bytes)\n", what, target.size());
  std::abort();
}

bool inTable(const ResourceEntry* entry) {
  const auto table = resourceTable();
  for (const auto& item : table) {
    if (&item == entry) return true;
  }
  return false;
}

// A normalised path is absolute and made only of real names: no empty, "." or ".." segments, and no
// byte that could end or escape a path further down.
bool isCleanPath(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.back() == '/') return false;
  std::string_view rest = path.substr(1);
  while (true) {
    const std::size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (segment.find('\0') != std::string_view::npos || segment.find('\\') != std::string_view::npos) return false;
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view target{reinterpret_cast<const char*>(data), size};

  const auto path = normaliseRequestPath(target);
  if (path) {
    require(isCleanPath(*path), "normalised path has an empty, '.' or '..' segment", target);
    // Without escapes or query characters left, normalising again must change nothing.
    if (path->find_first_of("%?#") == std::string::npos) {
      require(normaliseRequestPath(*path) == path, "normalising a normalised path changed it", target);
    }
  }

  // Raw lookups only ever match exactly.
  const ResourceEntry* raw = findResource(target);
  require(raw == nullptr || (inTable(raw) && raw->path == target), "lookup returned a different entry", target);

  const ResourceEntry* named = path ? findResource(*path) : nullptr;
  const auto served = serveRequest(target);
  require(inTable(&served.entry), "served something outside the table", target);
  require(served.body.size() == served.entry.size, "served body has the wrong size", target);
  if (named != nullptr) {
    require(&served.entry == named, "a path in the table was not served its entry", target);
    require(served.isPage == (named->path == startPage), "page flag wrong for a table entry", target);
  } else {
    require(served.isPage && served.entry.path == startPage, "an unknown path did not answer the page", target);
  }
  return 0;
}
