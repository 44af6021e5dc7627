// The worker pool: every item once, input order kept, the window held, and
// failures handed back only after no work touches the caller's storage.
#include "parallel/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace kelvor::detail;

namespace {

// A short, uneven pause, so that later items often finish first.
void uneven_pause(std::size_t i) { std::this_thread::sleep_for(std::chrono::microseconds((i * 7919) % 300)); }

TEST(WorkerPool, ThreadCountFollowsTheAskAndTheItems) {
  EXPECT_EQ(parallel::thread_count(3, 100), 3u);
  EXPECT_EQ(parallel::thread_count(8, 2), 2u);
  // Zero items do not pull the count down to zero: the ask of 4 stands, whereas 8 threads for 2
  // items are cut to 2.
  EXPECT_EQ(parallel::thread_count(4, 0), 4u);
  EXPECT_GE(parallel::thread_count(0, 1000), 1u);
  EXPECT_EQ(parallel::thread_count(-1, 1), 1u);
}

TEST(WorkerPool, EachIndexRunsOnceAndFailuresComeBackAfterTheRest) {
  for (unsigned threads : {1u, 3u, 8u}) {
    parallel::WorkerPool pool(threads);
    std::vector<std::atomic<int>> runs(500);
    // A plain variable, so the test relies on progress calls never overlapping.
    std::size_t last_tick = 0;
    parallel::for_each_index(
        pool, runs.size(), [&](std::size_t i) { uneven_pause(i), ++runs[i]; },
        [&](std::size_t done) {
          // Equal counts in a row are allowed, a falling one is not; the check after the loop
          // wants the last to be the full 500.
          EXPECT_GE(done, last_tick);
          last_tick = done;
        });
    EXPECT_EQ(last_tick, runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i].load(), 1) << i;

    std::atomic<int> ran{0};
    EXPECT_THROW(parallel::for_each_index(pool, 50,
                                          [&](std::size_t i) {
                                            // Counted before the throw, so the failing item 7 is
                                            // among the 50 expected below.
                                            ++ran;
                                            if (i == 7) throw std::runtime_error("seven");
                                          }),
                 std::runtime_error);
    EXPECT_EQ(ran.load(), 50) << "every task ran before the rethrow";
  }
}

TEST(WorkerPool, OrderedStreamKeepsInputOrderWithinItsWindow) {
  for (unsigned threads : {1u, 4u}) {
    // A window of 1 lets no second item in before the first is written, while 64 leaves far more
    // slots than threads.
    for (std::size_t window : {1u, 3u, 64u}) {
      parallel::WorkerPool pool(threads);
      const std::size_t n = 400;
      std::vector<std::size_t> input(window), output(window);
      std::vector<std::size_t> written;
      // Shared by the read and write callbacks without a lock, which holds only while those two
      // never run at the same time.
      std::size_t next = 0, held = 0, most_held = 0;
      parallel::ordered_stream(
          pool, window,
          [&](std::size_t slot) {
            if (next == n) return false;
            input[slot] = next++;
            // An item counts as held from its read until its write, so the peak covers waiting and
            // finished items as well as running ones.
            most_held = std::max(most_held, ++held);
            return true;
          },
          [&](std::size_t slot) {
            uneven_pause(input[slot]);
            output[slot] = input[slot] * 3;
          },
          [&](std::size_t slot) {
            written.push_back(output[slot]);
            --held;
          });
      ASSERT_EQ(written.size(), n);
      for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(written[i], i * 3) << threads << " threads, window " << window;
      // An upper bound only, because timing decides whether the window ever fills.
      EXPECT_LE(most_held, window);
    }
  }
}

TEST(WorkerPool, OrderedStreamStopsAtAFailureOnceNoWorkRuns) {
  parallel::WorkerPool pool(4);
  std::atomic<int> running{0};
  std::vector<int> slots(16);
  auto work = [&](std::size_t slot) {
    ++running;
    uneven_pause(static_cast<std::size_t>(slots[slot]));
    // The test is on the item's value, not its slot: there are only 16 slots, reused as items are
    // written.
    if (slots[slot] == 40) {
      // The throw skips the decrement at the end, so without this one the later check for zero
      // running work would fail.
      --running;
      throw std::runtime_error("work 40");
    }
    --running;
  };
  int next = 0;
  std::vector<int> written;
  auto read = [&](std::size_t slot) {
    if (next == 200) return false;
    slots[slot] = next++;
    return true;
  };
  auto write = [&](std::size_t slot) { written.push_back(slots[slot]); };
  try {
    parallel::ordered_stream(pool, slots.size(), read, work, write);
    ADD_FAILURE() << "the failing work was not reported";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "work 40");
  }
  EXPECT_EQ(running.load(), 0);
  // Items 0 to 39 come before the failure in input order and must all be written, even if item 41
  // finished earlier.
  ASSERT_EQ(written.size(), 40u) << "items after the failed one are not written";
  for (int i = 0; i < 40; ++i) EXPECT_EQ(written[static_cast<std::size_t>(i)], i);

  // A failing read ends the stream the same way.
  next = 0;
  written.clear();
  auto bad_read = [&](std::size_t slot) {
    // Thrown before a slot is filled, so only items 0 to 29 exist and the failure at value 40 in
    // the shared work callback cannot occur.
    if (next == 30) throw std::runtime_error("read 30");
    slots[slot] = next++;
    return true;
  };
  EXPECT_THROW(parallel::ordered_stream(pool, slots.size(), bad_read, work, write), std::runtime_error);
  EXPECT_EQ(running.load(), 0);
  // Only a bound: how many of the 30 items read are still written is left open.
  EXPECT_LE(written.size(), 30u);
}

}  // namespace
