#include "sync/side_thread.h"

#include <atomic>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace velk::sync {
namespace {

TEST(SideThread, AnExceptionOfTheWorkIsThrownWhereItIsJoined) {
  sideThread side([] { throw std::out_of_range("map::at"); });
  try {
    side.join();
    FAIL() << "join gave no exception";
  } catch (const std::out_of_range& e) {
    EXPECT_EQ(std::string(e.what()), "map::at");
  }
  side.join();  // thrown once
}

TEST(SideThread, WorkIsDoneByJoinAndAnUnjoinedFaultDoesNotEndTheProcess) {
  std::atomic<int> done = 0;
  {
    sideThread side([&] { done = 1; });
    side.join();
    EXPECT_EQ(done, 1);
  }
  {
    // Left by an early return: waited for on the way out, its fault dropped.
    sideThread side([&] {
      done = 2;
      throw std::bad_alloc();
    });
  }
  EXPECT_EQ(done, 2);
}

}  // namespace
}  // namespace velk::sync
