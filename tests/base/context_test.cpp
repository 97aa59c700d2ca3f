#include "base/context.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace velk {
namespace {

using namespace std::chrono_literals;

TEST(Context, BackgroundNeverEnds) {
  Context ctx;
  EXPECT_FALSE(ctx.done());
  EXPECT_FALSE(ctx.err().has_value());
  EXPECT_FALSE(ctx.deadline().has_value());
  EXPECT_FALSE(ctx.waitFor(1ms));
}

TEST(Context, CancelEndsChildrenNotParent) {
  Context parent = Context().withCancel();
  Context child = parent.withCancel();
  Context grandchild = child.withTimeout(1h);
  child.cancel();
  EXPECT_TRUE(child.done());
  EXPECT_TRUE(grandchild.done());
  EXPECT_FALSE(parent.done());
  ASSERT_TRUE(grandchild.err().has_value());
  EXPECT_TRUE(isError(*grandchild.err(), errCancelled));
  parent.cancel();
  EXPECT_TRUE(parent.done());
}

TEST(Context, DeadlineEndsWithDeadlineCondition) {
  Context ctx = Context().withTimeout(30ms);
  auto start = SteadyClock::now();
  EXPECT_TRUE(ctx.waitFor(5s));
  EXPECT_LT(SteadyClock::now() - start, 2s);
  ASSERT_TRUE(ctx.err().has_value());
  EXPECT_TRUE(isError(*ctx.err(), errDeadlineExceeded));
  // A child made after the end ends at once with the same reason.
  Context late = ctx.withCancel();
  EXPECT_TRUE(late.done());
  EXPECT_TRUE(isError(*late.err(), errDeadlineExceeded));
}

TEST(Context, ChildDeadlineIsTheEarlier) {
  Context outer = Context().withTimeout(50ms);
  Context inner = outer.withTimeout(1h);
  EXPECT_EQ(inner.deadline(), outer.deadline());
  EXPECT_TRUE(inner.waitFor(5s));
  EXPECT_TRUE(isError(*inner.err(), errDeadlineExceeded));
}

TEST(Context, CallbacksRunOnceAndRegistrationWaits) {
  Context ctx = Context().withCancel();
  std::atomic<int> calls{0};
  auto reg = ctx.onDone([&] { calls++; });
  std::thread t([&] { ctx.cancel(); });
  t.join();
  ctx.cancel();
  EXPECT_EQ(calls.load(), 1);
  // Registering on an ended context runs at once.
  auto late = ctx.onDone([&] { calls++; });
  EXPECT_EQ(calls.load(), 2);
  // A removed callback never runs.
  Context other = Context().withCancel();
  {
    auto gone = other.onDone([&] { calls += 100; });
  }
  other.cancel();
  EXPECT_EQ(calls.load(), 2);
}

TEST(Context, ManyShortLivedContextsWithDeadlines) {
  // Creating and dropping contexts must not leave timer entries behind or race,
  // whether the timer ends them first or they are dropped long before their
  // deadline.
  const std::size_t before = pendingDeadlines();
  for (int i = 0; i < 2000; ++i) {
    const SteadyClock::duration timeout = i % 3 == 0 ? SteadyClock::duration(1h) : std::chrono::microseconds(i % 50);
    Context c = Context().withTimeout(timeout);
    if (i % 7 == 0) c.waitFor(1ms);
  }
  EXPECT_EQ(pendingDeadlines(), before);
  Context alive = Context().withTimeout(1h);
  EXPECT_EQ(pendingDeadlines(), before + 1) << "a live deadline is counted";
}

}  // namespace
}  // namespace velk
