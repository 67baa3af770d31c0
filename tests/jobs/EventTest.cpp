#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "jobs/Event.h"

namespace qb {
namespace {

using namespace std::chrono_literals;
using Reset = Event::Reset;

struct EventCase {
  const char* name;
  Reset reset;
  bool stillSetAfterWait;
};

class EventReset : public testing::TestWithParam<EventCase> {};

TEST_P(EventReset, WaitConsumesOnlyAnAutoResetEvent) {
  Event event(GetParam().reset);
  EXPECT_FALSE(event.wait(0ms));
  event.set();
  EXPECT_TRUE(event.wait(0ms));
  EXPECT_EQ(event.isSet(), GetParam().stillSetAfterWait);
  EXPECT_EQ(event.wait(0ms), GetParam().stillSetAfterWait);
  event.reset();
  EXPECT_FALSE(event.wait(0ms));
}

INSTANTIATE_TEST_SUITE_P(Events, EventReset,
                         testing::Values(EventCase{"Manual", Reset::Manual, true},
                                         EventCase{"Auto", Reset::Auto, false}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(Event, WaitForAnyPrefersTheEarlierEventAndTimesOut) {
  Event finish(Reset::Manual);
  Event job(Reset::Auto);
  EXPECT_EQ(waitForAny({&finish, &job}, 0ms), waitTimedOut);
  job.set();
  finish.set();
  EXPECT_EQ(waitForAny({&finish, &job}, 0ms), 0);
  finish.reset();
  EXPECT_EQ(waitForAny({&finish, &job}, 0ms), 1);
  EXPECT_EQ(waitForAny({&finish, &job}, 10ms), waitTimedOut);
}

TEST(Event, ASetFromAnotherThreadWakesTheWaiter) {
  Event event(Reset::Auto);
  std::thread setter([&] {
    std::this_thread::sleep_for(20ms);
    event.set();
  });
  EXPECT_TRUE(event.wait(10s));
  setter.join();
}

TEST(Event, OneSetOfAnAutoResetEventReleasesOneWaiter) {
  Event event(Reset::Auto);
  Event done(Reset::Manual);
  std::atomic<int> woken{0};
  auto waiter = [&] {
    if (waitForAny({&event, &done}, 10s) == 0) {
      ++woken;
    }
  };
  std::thread first(waiter);
  std::thread second(waiter);
  event.set();
  // Whichever waiter took the set, the other one is still waiting; release it.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (woken.load() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  done.set();
  first.join();
  second.join();
  EXPECT_EQ(woken.load(), 1);
}

}  // namespace
}  // namespace qb
