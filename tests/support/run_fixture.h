// A test of one stage of a run: a fresh run state in `st`, and expect_stop
// to catch the stop a stage throws.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/records.h"
#include "text/diagnostics.h"

class RunStageTest : public ::testing::Test {
 protected:
  // Expects f() to stop with the given exit status; returns what the stop said
  // (empty when it did not stop).
  template <class F>
  kelvor::detail::StopInfo expect_stop(F f, int status = kelvor::detail::EXIT_FATAL) {
    try {
      f();
      ADD_FAILURE() << "the run did not stop";
    } catch (const kelvor::detail::StopError& s) {
      EXPECT_EQ(s.info.status, status);
      return s.info;
    }
    return kelvor::detail::StopInfo{};
  }

  // Heap-held: a run state is ~40 KB. A table of cases that needs a fresh
  // state per case assigns a new one.
  std::unique_ptr<kelvor::detail::RunState> st = std::make_unique<kelvor::detail::RunState>();
};
