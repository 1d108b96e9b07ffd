#include <cstdio>
#include <exception>

#include "core/app.hpp"
#include "core/resources.hpp"
#include "platform.hpp"

namespace {

soakwell::SchemeResponse serve(std::string_view target) {
  auto served = soakwell::serveRequest(target);
  soakwell::SchemeResponse response{std::move(served.body), served.entry.mimeType, {}};
  if (served.isPage) response.headers.emplace_back("Content-Security-Policy", soakwell::build::contentPolicy);
  return response;
}

}  // namespace

// The shell takes no arguments: there is no command line of its own.
int main() {
  try {
    return soakwell::runShell({
        .appId = soakwell::build::appId,
        .window = soakwell::mainWindow,
        .scheme = soakwell::appScheme,
        .host = soakwell::appHost,
        .startPath = soakwell::startPage,
        .serve = serve,
    });
  } catch (const std::exception& e) {
    // The cause follows the fixed text, so that a report says what failed.
    std::fprintf(stderr, "error while running SOAKWELL: %s\n", e.what());
    return 1;
  }
}
