/*
 * Checks two pure text functions of the shell's core: where a console line of the web view is
 * sent, and how the start page's target gets its query. Routing is driven by one table, run once
 * for each page output, so that a row states both expected streams side by side. The query tests
 * compare whole targets, or expect a throw for text that is refused.
 */
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/app.hpp"
#include "core/bench_start.hpp"
#include "core/console_line.hpp"
#include "core/uri.hpp"

namespace soakwell {
// GoogleTest finds this by argument-dependent lookup, so it has to stand in the enum's own
// namespace. Failures then show the stream's name instead of a number.
void PrintTo(ConsoleStream stream, std::ostream* os) {
  *os << (stream == ConsoleStream::standardOutput ? "standard output"
          : stream == ConsoleStream::standardError ? "standard error"
                                                   : "dropped");
}
}  // namespace soakwell

using namespace soakwell;

namespace {

// Short names keep the table's rows readable; expectRoute compares against them as well.
constexpr auto out = ConsoleStream::standardOutput;
constexpr auto err = ConsoleStream::standardError;
constexpr auto dropped = ConsoleStream::dropped;

// One console line with the stream expected under each output: product for PageOutput::quality,
// bench for PageOutput::all. A new row is picked up by both routing tests. Where neither stream is
// standard output, written is not looked at and stays empty.
struct RouteCase {
  std::string_view name;
  std::string_view line;  // as WebKit writes it, without the line end
  ConsoleStream product;
  ConsoleStream bench;
  std::string_view written;  // on standard output; what goes to standard error is always the whole line
};

// Lines as WebKitGTK 2.50 writes them (taken from real runs of the shell), and the near misses.
constexpr RouteCase routeCases[] = {
    {"quality line from a script", "soakwell://app/assets/index-D2aJOgKK.js:4359:19965: CONSOLE INFO [SOAKWELL] quality level 2 (pr 0.9, shadows true, bubbles x0.55)",
     out, out, "[SOAKWELL] quality level 2 (pr 0.9, shadows true, bubbles x0.55)"},
    {"quality line from a callback", "[native code]: CONSOLE INFO [SOAKWELL] quality level 0 (pr 1, shadows true, bubbles x1)",
     out, out, "[SOAKWELL] quality level 0 (pr 1, shadows true, bubbles x1)"},
    {"quality line without a source", "CONSOLE INFO [SOAKWELL] quality level 3 (pr 0.7, shadows false, bubbles x0.4)",
     out, out, "[SOAKWELL] quality level 3 (pr 0.7, shadows false, bubbles x0.4)"},
    {"quality line with a kind before the level", "soakwell://app/a.js:1:2: CONSOLE JS LOG [SOAKWELL] quality level 2 (pr 0.9, shadows true, bubbles x0.55)",
     out, out, "[SOAKWELL] quality level 2 (pr 0.9, shadows true, bubbles x0.55)"},
    {"mark from a callback", "[native code]: CONSOLE DEBUG [SOAKWELL] mark first frame",
     dropped, out, "[SOAKWELL] mark first frame"},
    {"mark from a script", "soakwell://app/assets/index-D2aJOgKK.js:12:7: CONSOLE DEBUG [SOAKWELL] mark progress 3/41",
     dropped, out, "[SOAKWELL] mark progress 3/41"},
    {"other page line of our own", "soakwell://app/assets/index-D2aJOgKK.js:12:7: CONSOLE LOG [SOAKWELL] first frame",
     err, out, "[SOAKWELL] first frame"},
    {"failed start-up", "soakwell://app/assets/index-D2aJOgKK.js:4359:2012: CONSOLE ERROR [SOAKWELL] start-up failed: Error: point-light loop: changed",
     err, out, "[SOAKWELL] start-up failed: Error: point-light loop: changed"},
    {"prefix without its space", "[native code]: CONSOLE LOG [SOAKWELL]quality level 2", err, err, ""},
    {"prefix inside the message", "soakwell://app/a.js:3:1: CONSOLE WARN about [SOAKWELL] quality level 2", err, err, ""},
    {"page warning", "soakwell://app/a.js:5:14: CONSOLE WARN THREE.WebGLRenderer: Context Lost.", err, err, ""},
    {"engine error", "soakwell://app/index.html:12:1: CONSOLE SECURITY ERROR Refused to execute a script because its hash, its nonce, or 'unsafe-inline' does not appear in the script-src directive of the Content Security Policy.",
     err, err, ""},
    {"engine error without a source", "CONSOLE JS ERROR Unhandled Promise Rejection: Error: rejected", err, err, ""},
    {"continuation of a message over several lines", "[SOAKWELL] quality level 2 (pr 0.9, shadows true, bubbles x0.55)", err, err, ""},
    {"diagnostic quoting a console line", "(soakwell:1): Gtk-WARNING **: 20:31:34.254: CONSOLE LOG [SOAKWELL] quality level 2", err, err, ""},
    {"diagnostic mentioning CONSOLE", "ALSA lib conf.c:5180: CONSOLE INFO [SOAKWELL] quality level 2", err, err, ""},
    {"unknown level word", "soakwell://app/a.js:1:1: CONSOLE JS NOTICE [SOAKWELL] quality level 2", err, err, ""},
    {"empty line", "", err, err, ""},
};

// Checks the stream first, then the text that belongs to it: without WebKit's source and level on
// standard output, the untouched line on standard error. For a dropped line the text is left open.
// The row's name is added to a failure, since the loop gives no other hint which row it was.
void expectRoute(const RouteCase& c, PageOutput output, ConsoleStream expected) {
  const auto route = routeConsoleLine(c.line, output);
  EXPECT_EQ(route.stream, expected) << c.name;
  if (expected == out) {
    EXPECT_EQ(route.text, c.written) << c.name;
  } else if (expected == err) {
    EXPECT_EQ(route.text, c.line) << c.name << ": standard error gets the line unchanged";
  }
}

}  // namespace

// Three kinds of our own lines part here: "quality level 2 (...)" goes to standard output, "mark
// first frame" is dropped, and "first frame" goes to standard error with its source still in
// front.
TEST(ConsoleRoute, ProductWritesOnlyQualityLinesAndDropsMarks) {
  for (const auto& c : routeCases) expectRoute(c, PageOutput::quality, c.product);
}

// The same marks and messages now reach standard output, cut to begin at "[SOAKWELL]". The near
// misses stay on standard error, such as a prefix without its space or one further inside the
// message, so the wider output does not loosen how a line is recognised.
TEST(ConsoleRoute, BenchWritesEveryLineOfOurs) {
  for (const auto& c : routeCases) expectRoute(c, PageOutput::all, c.bench);
}

// An unset query (null) and an empty one give the same target, with no trailing "&". Otherwise the
// query follows the marks switch unchanged, so "a-b_c.d=0" also shows which punctuation is
// accepted.
TEST(BenchStart, AddsTheMarksSwitchAndTheBenchQuery) {
  const struct {
    const char* query;
    std::string_view target;
  } cases[] = {
      {nullptr, "/index.html?marks"},
      {"", "/index.html?marks"},
      {"level=uhigh&hold", "/index.html?marks&level=uhigh&hold"},
      {"a-b_c.d=0", "/index.html?marks&a-b_c.d=0"},
  };
  // A null pointer must not be streamed as a string, hence the word in its place.
  for (const auto& c : cases) EXPECT_EQ(benchStartTarget(startPage, c.query), c.target) << (c.query ? c.query : "unset");
}

// The first parameter is joined with "?", a later one with "&": "/index.html" takes the former,
// "/index.html?marks" the latter. The parameters already there keep their order.
TEST(StartTarget, TheSoftwareGlParameterStartsOrJoinsTheQuery) {
  const struct {
    std::string_view target;
    std::string_view told;
  } cases[] = {
      {"/index.html", "/index.html?gl=software"},
      {"/index.html?marks", "/index.html?marks&gl=software"},
      {"/index.html?marks&level=uhigh&hold", "/index.html?marks&level=uhigh&hold&gl=software"},
  };
  for (const auto& c : cases) EXPECT_EQ(withQueryParameter(c.target, softwareGlParameter), c.told) << c.target;
}

// Each query breaks the rule in its own way: "#" would begin a fragment, "/" belongs to a path,
// "%68" is an escaped "h", and a space or a byte beyond ASCII has no place unescaped in a URI.
// They are refused with an exception, not escaped or trimmed.
TEST(BenchStart, RefusesWhatCouldLeaveTheQuery) {
  for (const char* query : {"level=high#x", "../index.html", "level=%68igh", "level=high hold", "level=\xC3\xA9"}) {
    EXPECT_THROW(benchStartTarget(startPage, query), std::invalid_argument) << query;
  }
}
