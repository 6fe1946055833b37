// Puts the runtime's process-wide state (memory lists and counters, the log,
// the random generator) back to where a fresh program starts, so that a test
// program run as a whole gives every test the state of a new process.
#pragma once

#include "engine/debug_log.h"
#include "engine/memory.h"
#include "engine/utils.h"

inline void reset_engine_state() {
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
