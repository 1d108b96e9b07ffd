#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "core/app.hpp"
#include "core/bench_start.hpp"
#include "core/resources.hpp"
#include "platform.hpp"

// The bench builds are this same program with SOAKWELL_BENCH set to 1: they load the page with its
// bench switches and pass the page's marks to standard output. The product's command line has --help
// and --version alone.
#ifndef SOAKWELL_BENCH
#define SOAKWELL_BENCH 0
#endif

namespace {

constexpr bool benchBuild = SOAKWELL_BENCH != 0;

soakwell::SchemeResponse serve(std::string_view target) {
  auto served = soakwell::serveRequest(target);
  soakwell::SchemeResponse response{std::move(served.body), served.entry.mimeType, {}};
  if (served.isPage) response.headers.emplace_back("Content-Security-Policy", soakwell::build::contentPolicy);
  return response;
}

std::string startTarget() {
  if constexpr (benchBuild) {
    return soakwell::benchStartTarget(soakwell::startPage,
                                      std::getenv(std::string{soakwell::benchQueryVariable}.c_str()));
  } else {
    return std::string{soakwell::startPage};
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The options of this build beyond --help and --version, each entry its own line in the usage: none
  // in the product.
  const std::vector<soakwell::CommandOption> options;
  if (const auto status = soakwell::readCommandLine(argc, argv, options)) return *status;
  try {
    const std::string start = startTarget();
    return soakwell::runShell({
        .appId = soakwell::build::appId,
        .window = soakwell::mainWindow,
        .scheme = soakwell::appScheme,
        .host = soakwell::appHost,
        .startPath = start,
        .pageOutput = benchBuild ? soakwell::PageOutput::all : soakwell::PageOutput::quality,
        .serve = serve,
    });
  } catch (const std::exception& e) {
    // The cause follows the fixed text, so that a report says what failed.
    std::fprintf(stderr, "error while running SOAKWELL: %s\n", e.what());
    return 1;
  }
}
