// Puts the process-wide engine state back to its start before every test, so
// that a test binary run as a whole (not one test per process) still gives
// every test the state a fresh program has.
#include <gtest/gtest.h>

#include "engine/debug_log.h"
#include "engine/memory.h"
#include "engine/utils.h"

namespace {

struct fresh_engine_state : testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override {
    mem_refuse_countdown = 0;
    hide_debug();
    mem_free_all();
    show_debug();
    hide_debug_counter = 0;
    debug_buf = nullptr;
    debug_buf_size = 0;
    debug_count = 0;
    dsize = ssize = max_dsize = max_ssize = 0;
    rand_next = 1;
  }
};

const bool registered = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new fresh_engine_state);
  return true;
}();

}  // namespace
