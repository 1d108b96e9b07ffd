/*
 * Checks the embedded front end from its table of compressed entries up to the answer to a
 * request. The table is compared with the files on disk in SOAKWELL_WEB_DIR, so both have to come
 * from the same front-end build. Path normalisation is tested by itself first, then through
 * serveRequest, where a refused or unknown path must answer the page instead of an error. The last
 * test pins the compiled-in metadata.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/app.hpp"
#include "core/resources.hpp"

namespace fs = std::filesystem;
using namespace soakwell;

namespace {

std::string readFile(const fs::path& file) {
  // Binary mode keeps the bytes as they are on disk; a file that cannot be opened reads as empty.
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Some entry other than the page, so that "answered the page" and "answered the entry" differ.
std::string someAsset() {
  for (const auto& entry : resourceTable()) {
    if (entry.path != startPage) return std::string{entry.path};
  }
  // Empty means the table holds nothing but the page; the caller asserts against that.
  return {};
}

// Escapes every byte except the slashes, so "/a.js" becomes "/%61%2E%6A%73". The loop variable is
// unsigned so that a byte from 0x80 up still gives a valid index into hex.
std::string percentEncodeAll(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    out += c == '/' ? std::string{"/"} : std::string{'%', hex[c >> 4], hex[c & 15]};
  }
  return out;
}

}  // namespace

TEST(ResourceTable, HoldsEveryFileOfTheFrontEndAndEachRoundTrips) {
  std::size_t files = 0;
  for (const auto& item : fs::recursive_directory_iterator(SOAKWELL_WEB_DIR)) {
    if (!item.is_regular_file()) continue;
    ++files;
    const auto path = "/" + fs::relative(item.path(), SOAKWELL_WEB_DIR).generic_string();
    const ResourceEntry* entry = findResource(path);
    ASSERT_NE(entry, nullptr) << path;
    EXPECT_EQ(decompress(*entry), readFile(item.path())) << path;
  }
  // The loop proves that each file has an entry; equal counts then rule out entries with no file
  // behind them.
  EXPECT_EQ(resourceTable().size(), files);
  EXPECT_NE(findResource(startPage), nullptr);
}

TEST(ResourceTable, CorruptDataIsReportedNotServed) {
  const ResourceEntry& page = *findResource(startPage);
  // Half of the compressed data with the full size still declared: decompress has to throw, not
  // return a short body.
  const ResourceEntry truncated{page.path, page.mimeType, page.compressed.first(page.compressed.size() / 2), page.size};
  EXPECT_THROW(decompress(truncated), std::runtime_error);
}

TEST(ResourceTable, EntriesCarryTheMimeTypeOfTheirExtension) {
  const std::map<std::string, std::string> expected{
      {".html", "text/html; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"}, {".mp3", "audio/mpeg"},
      {".svg", "image/svg+xml"}, {".json", "application/json"},
  };
  for (const auto& entry : resourceTable()) {
    const auto known = expected.find(fs::path{entry.path}.extension().string());
    // Other extensions are passed over, so a new file type is checked only once it has a row in
    // the map.
    if (known != expected.end()) {
      EXPECT_EQ(entry.mimeType, known->second) << entry.path;
    }
  }
  EXPECT_EQ(findResource(startPage)->mimeType, "text/html; charset=utf-8");
}

// An empty optional means the path is refused. A ".." segment is refused even where it would stay
// inside the root, and also when spelt "%2e%2e", so escapes are decoded before segments are
// judged; "..a.js" is an ordinary name.
TEST(RequestPath, Normalises) {
  const std::string longTarget = "/" + std::string(5000, 'a');
  // With its slash this makes a path of 1024 bytes, the longest accepted. The last case has 1024
  // bytes without a slash and would grow to 1025, so it is refused.
  const std::string atLimit(1023, 'a');
  const struct {
    std::string target;
    std::optional<std::string> path;
  } cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/?x=1", "/index.html"},
      {"/assets/a.js?v=2", "/assets/a.js"},
      {"/assets/a.js#top", "/assets/a.js"},
      {"/assets/a.js?x#y", "/assets/a.js"},
      {"//assets///a.js", "/assets/a.js"},
      {"/./assets/./a.js", "/assets/a.js"},
      {"/a%20b.js", "/a b.js"},
      {"/%61ssets/a.js", "/assets/a.js"},
      {"/assets/..a.js", "/assets/..a.js"},
      {"/assets/../index.html", std::nullopt},
      {"/..", std::nullopt},
      {"/%2e%2e/index.html", std::nullopt},
      {"/assets/%2E%2e", std::nullopt},
      {"/assets%2f..%2findex.html", std::nullopt},
      {"/a%zz", std::nullopt},
      {"/a%4", std::nullopt},
      {"/a%", std::nullopt},
      {"/a%00b", std::nullopt},
      {"/a\\..\\b", std::nullopt},
      {longTarget, std::nullopt},
      {"/" + atLimit, "/" + atLimit},
      // Gaining its leading slash would take the path past the limit.
      {atLimit + "a", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normaliseRequestPath(c.target), c.path) << '"' << c.target.substr(0, 40) << '"';
  }
}

// The asset cases reach the same entry through a query, a fragment, escapes or a "." segment. The
// query of 3000 characters answers the page although its path is the asset's, so the query counts
// towards the length limit too.
TEST(RequestPath, AnythingNotInTheTableAnswersThePage) {
  const std::string asset = someAsset();
  ASSERT_FALSE(asset.empty()) << "the table needs an entry besides the page";
  const std::string page = decompress(*findResource(startPage));
  const struct {
    std::string target;
    bool answersAsset;
  } cases[] = {
      {asset, true},
      {asset + "?v=1", true},
      {asset + "#frag", true},
      {percentEncodeAll(asset), true},
      {"/." + asset, true},
      {"", false},
      {"/", false},
      {"/no/such/file.js", false},
      // Names a page might ask for that hold no file: a query and fragment after an unknown name, a climb
      // spelt with escaped slashes, a lone NUL, a climb that would land on the page itself.
      {"/a?b#c", false},
      {"/..%2f..%2fetc/passwd", false},
      {"/%00", false},
      {"/assets/../index.html", false},
      {"/assets/../.." + asset, false},
      {"/%2e%2e" + asset, false},
      {asset + "%zz", false},
      {asset + "?" + std::string(3000, 'q'), false},
      {"/" + std::string(100000, 'x'), false},
      {"\xff\xfe/\x01", false},
  };
  for (const auto& c : cases) {
    const auto served = serveRequest(c.target);
    // Cut short because one target is over 100000 bytes long and would flood a failure message.
    const auto label = c.target.substr(0, 60);
    if (c.answersAsset) {
      EXPECT_EQ(served.entry.path, asset) << label;
      EXPECT_FALSE(served.isPage) << label;
    } else {
      EXPECT_EQ(served.body, page) << label;
      EXPECT_EQ(served.entry.mimeType, "text/html; charset=utf-8") << label;
      EXPECT_TRUE(served.isPage) << label;
    }
  }
}

// These literals repeat the build's values on purpose: a new version, title or policy has to be
// entered here as well. The bytes E2 80 94 in the title are a dash in UTF-8.
TEST(AppInfo, CompiledInMetadataAndPolicy) {
  EXPECT_EQ(build::productName, "SOAKWELL");
  EXPECT_EQ(build::version, "0.3.51");
  EXPECT_EQ(build::appId, "com.quillbrookworks.soakwell");
  EXPECT_EQ(mainWindow.title, "SOAKWELL \xE2\x80\x94 Soak Oversight Trainer");
  EXPECT_EQ(build::contentPolicy,
            "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
            "script-src 'self' 'wasm-unsafe-eval'; object-src 'none'; base-uri 'self'");
}
