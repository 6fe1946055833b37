// Puts the process-wide engine state back to its start before every test, so
// that a test binary run as a whole (not one test per process) still gives
// every test the state a fresh program has.
#include <gtest/gtest.h>

#include "tests/support/engine_state.h"

namespace {

struct fresh_engine_state : testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override { reset_engine_state(); }
};

const bool registered = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new fresh_engine_state);
  return true;
}();

}  // namespace
