#include <algorithm>
#include <csignal>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <glib-unix.h>
#include <gtest/gtest.h>

#include "gtk/stop_signals.hpp"
#include "posix/signal_reader.hpp"

using soakwell::gtk::StopSignals;

namespace {

struct SignalCase {
  const char* name;
  int signal;
};

constexpr SignalCase signalCases[] = {
    {"SIGTERM_a_session_ending", SIGTERM},
    {"SIGINT_Ctrl_C", SIGINT},
    {"SIGHUP_the_terminal_closing", SIGHUP},
};

void PrintTo(const SignalCase& signalCase, std::ostream* os) { *os << signalCase.name; }

gboolean countStop(gpointer count) {
  ++*static_cast<int*>(count);
  return G_SOURCE_CONTINUE;
}

bool blockedHere(int signal) {
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, signal) == 1;
}

// Sends the signal to the whole process and runs the default main context until the stop request has
// come through, or until a generous bound of iterations with nothing left to do has passed.
int stopsAfter(int signal, int& count) {
  kill(getpid(), signal);
  for (int idle = 0; count == 0 && idle < 200;) {
    if (!g_main_context_iteration(nullptr, FALSE)) {
      ++idle;
      g_usleep(10'000);
    }
  }
  return count;
}

// Every file descriptor taken, so that the next signalfd fails (EMFILE) as it would in a process that
// ran out of them; given back at the end of the scope.
class NoFreeDescriptors {
public:
  NoFreeDescriptors() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit low = saved_;
    low.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 256);
    setrlimit(RLIMIT_NOFILE, &low);
    for (int fd; (fd = fcntl(0, F_DUPFD_CLOEXEC, 0)) >= 0;) taken_.push_back(fd);
  }
  ~NoFreeDescriptors() {
    for (const int fd : taken_) close(fd);
    setrlimit(RLIMIT_NOFILE, &saved_);
  }
  NoFreeDescriptors(const NoFreeDescriptors&) = delete;
  NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;

private:
  rlimit saved_{};
  std::vector<int> taken_;
};

class StopSignalsTest : public testing::TestWithParam<SignalCase> {};

// Blocked here, so that the threads and processes started afterwards (WebKit's) inherit them blocked,
// and still a stop request here; the mask is as before once the watch ends.
TEST_P(StopSignalsTest, BlockedForWhatStartsLaterAndStillAStopRequest) {
  const int signal = GetParam().signal;
  ASSERT_FALSE(blockedHere(signal));
  int count = 0;
  {
    const StopSignals watch{&countStop, &count};
    ASSERT_TRUE(watch.blocking());
    EXPECT_TRUE(blockedHere(signal));
    EXPECT_EQ(stopsAfter(signal, count), 1);
  }
  EXPECT_FALSE(blockedHere(signal));
}

// Without a signalfd the program starts all the same, leaves the signal unblocked and takes it through
// GLib's handler.
TEST_P(StopSignalsTest, WithoutSignalfdGLibsHandlerTakesIt) {
  const int signal = GetParam().signal;
  // GLib's worker thread and the default context make descriptors of their own when first used: made
  // before the descriptors run out, as a running program has them.
  g_source_remove(g_unix_signal_add(SIGUSR1, &countStop, nullptr));
  g_main_context_default();
  int count = 0;
  std::string warning;
  {
    std::optional<StopSignals> watch;
    testing::internal::CaptureStderr();
    {
      const NoFreeDescriptors exhausted;
      watch.emplace(&countStop, &count);
    }
    warning = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(watch->blocking());
    EXPECT_FALSE(blockedHere(signal));
    EXPECT_EQ(stopsAfter(signal, count), 1);
  }
  EXPECT_NE(warning.find("signalfd failed"), std::string::npos) << warning;
}

// `nohup` starts a program with SIGHUP ignored, a shell's `&` with SIGINT: such a signal stays ignored,
// here and in what starts later (neither blocked nor handled), and is no stop request.
TEST_P(StopSignalsTest, IgnoredAtTheStartStaysIgnored) {
  const int signal = GetParam().signal;
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous{};
  sigaction(signal, &ignore, &previous);
  int count = 0;
  {
    const StopSignals watch{&countStop, &count};
    EXPECT_FALSE(blockedHere(signal));
    EXPECT_EQ(stopsAfter(signal, count), 0);
    EXPECT_TRUE(soakwell::posix::ignored(signal));
  }
  EXPECT_TRUE(soakwell::posix::ignored(signal));
  sigaction(signal, &previous, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalsTest, testing::ValuesIn(signalCases),
                         [](const testing::TestParamInfo<SignalCase>& param) { return std::string{param.param.name}; });

// A stray SIGUSR1 or SIGUSR2 (the shell has no use for either) leaves the process running, and is not
// left ignored for the processes it starts, whose engine takes SIGUSR1 for its own.
TEST(StraySignals, UserSignalsEndNothing) {
  soakwell::posix::ignoreStraySignals();
  for (const int signal : {SIGUSR1, SIGUSR2}) {
    EXPECT_FALSE(soakwell::posix::ignored(signal)) << strsignal(signal);
    kill(getpid(), signal);
  }
  for (const int signal : {SIGUSR1, SIGUSR2}) std::signal(signal, SIG_DFL);
}

}  // namespace
