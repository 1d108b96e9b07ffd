// libFuzzer targets for the two checks the web view's URIs pass before the resource table sees them:
// the split of a URI into its request target (SOAKWELL_FUZZ_SPLIT) and the own-origin check that lets
// a navigation stay in the window (SOAKWELL_FUZZ_ORIGIN). Each is checked against a parse of the URI
// written another way; any disagreement aborts, so the fuzzer keeps the input as a crash artifact.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/app.hpp"
#include "core/uri.hpp"

namespace {

void require(bool holds, const char* what, std::string_view uri) {
  if (holds) return;
  std::fprintf(stderr, "invariant broken: %s (URI of %zu bytes)\n", what, uri.size());
  std::abort();
}

// The URI's parts by a walk over its characters: the scheme before the first "://", the authority up
// to the next '/', the rest. Nothing when it has no "://".
struct Parts {
  std::string scheme;
  std::string authority;
  std::string rest;
};

bool parse(std::string_view uri, Parts& parts) {
  std::size_t i = 0;
  for (; i + 3 <= uri.size(); ++i) {
    if (uri[i] == ':' && uri[i + 1] == '/' && uri[i + 2] == '/') break;
  }
  if (i + 3 > uri.size()) return false;
  parts.scheme.assign(uri.data(), i);
  std::size_t j = i + 3;
  while (j < uri.size() && uri[j] != '/') parts.authority.push_back(uri[j++]);
  parts.rest.assign(uri.data() + j, uri.size() - j);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view uri{reinterpret_cast<const char*>(data), size};
  Parts parts;
  const bool hasAuthority = parse(uri, parts);
#if defined(SOAKWELL_FUZZ_SPLIT)
  const std::string_view target = soakwell::requestTarget(uri);
  // The target is what follows the authority, from its slash on, and nothing else.
  require(target == (hasAuthority ? std::string_view{parts.rest} : std::string_view{}), "target is not the path",
          uri);
  require(target.empty() || (target.front() == '/' && target.data() + target.size() == uri.data() + uri.size()),
          "target is not a suffix beginning with '/'", uri);
#elif defined(SOAKWELL_FUZZ_ORIGIN)
  const std::string origin = std::string{soakwell::appScheme} + "://" + std::string{soakwell::appHost};
  const bool own = soakwell::isOwnUri(uri, origin);
  // Own exactly when the scheme and the host are the application's, whatever follows the host's slash:
  // no other host that begins alike ("soakwell://apple"), no user part, port, query or fragment
  // without a path ("soakwell://app@evil", "soakwell://app:1", "soakwell://app?x").
  const bool expected = hasAuthority && parts.scheme == soakwell::appScheme && parts.authority == soakwell::appHost;
  require(own == expected, own ? "a foreign URI passed as own" : "an own URI was refused", uri);
  // What passes is served by its target alone.
  if (own) require(origin + std::string{soakwell::requestTarget(uri)} == uri, "own URI and its target differ", uri);
#else
#error "define SOAKWELL_FUZZ_SPLIT or SOAKWELL_FUZZ_ORIGIN"
#endif
  return 0;
}
