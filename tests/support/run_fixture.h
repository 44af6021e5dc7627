// A test of one stage of a run: fresh records, the console captured in
// `console`, and a stop of the run turned into an exception that expect_stop
// catches.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/records.h"
#include "text/stop.h"
#include "text/channels.h"

class RunStageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_records();
    stop_throws_for_tests(true);
    g_console.memory = &console;
  }
  void TearDown() override {
    g_console.memory = nullptr;
    stop_throws_for_tests(false);
  }

  // Expects f() to stop the run with the given exit status.
  template <class F>
  void expect_stop(F f, int status = EXIT_FATAL) {
    try {
      f();
      ADD_FAILURE() << "the run did not stop";
    } catch (const RunStopped& s) {
      EXPECT_EQ(s.status, status);
    }
  }

  std::string console;
};
