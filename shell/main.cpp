#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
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
// The drivable build (soakwell-webdriver, never installed) is the product over the test build of the
// page, which WebKitWebDriver may drive when it starts it with --automation.
#ifndef SOAKWELL_DRIVABLE
#define SOAKWELL_DRIVABLE 0
#endif

namespace {

constexpr bool benchBuild = SOAKWELL_BENCH != 0;
constexpr bool drivableBuild = SOAKWELL_DRIVABLE != 0;
// WebKitWebDriver names its inspector socket here for the program it starts.
constexpr const char* driverSocketVariable = "WEBKIT_INSPECTOR_SERVER";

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
  // in the product; the drivable build takes --automation, and only from WebKitWebDriver, which names
  // its socket in the environment.
  bool automation = false;
  std::vector<soakwell::CommandOption> options;
  if constexpr (drivableBuild) {
    options.push_back({"automation", "Let WebKitWebDriver, which started this run, drive it", &automation});
  }
  if (const auto status = soakwell::readCommandLine(argc, argv, options)) return *status;
  if (automation && std::getenv(driverSocketVariable) == nullptr) {
    std::fprintf(stderr, "%s: --automation is for WebKitWebDriver, which sets %s\n", argv[0], driverSocketVariable);
    return 2;
  }
  try {
    const std::string start = startTarget();
    return soakwell::runShell({
        .appId = soakwell::build::appId,
        .window = soakwell::mainWindow,
        .scheme = soakwell::appScheme,
        .host = soakwell::appHost,
        .startPath = start,
        .pageOutput = benchBuild ? soakwell::PageOutput::all : soakwell::PageOutput::quality,
        .automation = automation,
        .serve = serve,
    });
  } catch (const std::exception& e) {
    // The cause follows the fixed text, so that a report says what failed.
    std::fprintf(stderr, "error while running SOAKWELL: %s\n", e.what());
    return 1;
  }
}
