#include "core/stop_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>

#include "core/channel.h"

namespace nyro {
namespace {

TEST(StopSignals, EachStopSignalBecomesACallInsteadOfTheEnd) {
  auto caught = std::make_shared<Channel<int>>();
  auto signals = StopSignals::start([caught](int signal) { caught->send(signal); });
  ASSERT_TRUE(signals.ok()) << signals.error();
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    ASSERT_EQ(kill(getpid(), signal), 0);
    EXPECT_EQ(caught->recv_for(std::chrono::seconds(30)), signal);
  }
}

TEST(StopSignals, ThreadsStartedAfterwardsDoNotTakeTheSignal) {
  auto caught = std::make_shared<Channel<int>>();
  auto signals = StopSignals::start([caught](int signal) { caught->send(signal); });
  ASSERT_TRUE(signals.ok()) << signals.error();
  // A busy thread started later inherits the blocked set, so the signal still reaches the
  // watcher rather than ending the process.
  Channel<int> done;
  std::thread worker([&] { done.recv_for(std::chrono::seconds(60)); });
  ASSERT_EQ(kill(getpid(), SIGTERM), 0);
  EXPECT_EQ(caught->recv_for(std::chrono::seconds(30)), SIGTERM);
  done.send(1);
  worker.join();
}

}  // namespace
}  // namespace nyro
