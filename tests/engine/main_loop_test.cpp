#include "engine/main_loop.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/debug_log.h"
#include "engine/frame_pace.h"
#include "engine/memory.h"
#include "engine/wm/wm.h"
#include "tests/engine/test_files.h"
#include "tests/support/recording_device.h"

// A tiny application: it traces every callback, and its root window's
// handler traces what the window tree receives.
namespace {

struct test_app {
  std::vector<std::string> trace;
  std::int32_t handled = 1;  // result of user_event_handler
  std::function<void(solvane_event*, window_manager*)> on_event;
  std::function<void(window_manager*)> on_init;
  std::function<void()> on_redraw;
};
test_app app;

std::string key_of(const solvane_event* e) {
  return std::to_string(e->key);
}

std::int32_t root_handler(solvane_event* e, window_manager*) {
  if (e->type >= EVT_BUTTON_DOWN) app.trace.push_back("window " + key_of(e));
  return 1;
}

}  // namespace

void user_init(window_manager* wm) {
  app.trace.push_back("init");
  solvane_window* root =
      new_window("desktop", 0, 0, wm->screen_xsize, wm->screen_ysize, 0, nullptr, root_handler, wm);
  show_window(root, wm);
  wm->focus = root;  // queued events go to the root window
  if (app.on_init) app.on_init(wm);
}

std::int32_t user_event_handler(solvane_event* event, window_manager* wm) {
  app.trace.push_back("event " + key_of(event));
  if (app.on_event) app.on_event(event, wm);
  return app.handled;
}

void user_screen_redraw(window_manager*) {
  app.trace.push_back("redraw " + std::to_string(g_frame));
  if (app.on_redraw) app.on_redraw();
}

void user_close(window_manager* wm) {
  app.trace.push_back("close");
  while (wm->root != nullptr) remove_window(wm->root, wm);
}

namespace {

using trace_t = std::vector<std::string>;

struct main_loop_test : testing::Test {
  window_manager mgr{};
  void SetUp() override {
    app = test_app{};
    rec_reset();
    g_frame = 0;
    g_skip_frames = 1;
    g_mul = nullptr;
    g_at_rest = 0;
    pace_stop();
    wm = window_manager{};
  }
  void start() {
    win_init("test", 64, 48, 0, &mgr);
    user_init(&mgr);
    app.trace.clear();
  }
  void TearDown() override {
    pace_stop();
    g_at_rest = 0;
    if (mgr.ready != 0) {
      user_close(&mgr);
      win_close(&mgr);
    }
  }
};

}  // namespace

TEST_F(main_loop_test, one_event_per_pass_and_redraw_on_every_fourth) {
  start();
  rec_device().events_per_poll = 3;
  rec_queue_event(EVT_KEY_DOWN, 0, 0, 0, 1);
  rec_queue_event(EVT_KEY_DOWN, 0, 0, 0, 2);
  rec_queue_event(EVT_KEY_DOWN, 0, 0, 0, 3);
  for (int pass = 0; pass < 8; ++pass) EXPECT_EQ(main_loop_pass(&mgr), 0);
  EXPECT_EQ(app.trace, (trace_t{"event 1", "event 2", "event 3", "redraw 4", "redraw 8"}));
  EXPECT_EQ(rec_device().polls, 8);
  EXPECT_EQ(mgr.events_count, 0);

  g_skip_frames = 0;
  app.trace.clear();
  main_loop_pass(&mgr);
  main_loop_pass(&mgr);
  EXPECT_EQ(app.trace, (trace_t{"redraw 9", "redraw 10"}));
}

TEST_F(main_loop_test, ring_wraps_around) {
  start();
  rec_device().events_per_poll = 0;
  for (int k = 0; k < 40; ++k) {
    send_event(nullptr, EVT_KEY_DOWN, 0, 0, 0, 0, k, 1023, &mgr);
    main_loop_pass(&mgr);
  }
  EXPECT_EQ(mgr.events_first, 40 % 32);
  trace_t window_events;
  for (const std::string& t : app.trace) {
    if (t.rfind("event ", 0) == 0) window_events.push_back(t);
  }
  ASSERT_EQ(window_events.size(), 40u);
  for (int k = 0; k < 40; ++k) EXPECT_EQ(window_events[k], "event " + std::to_string(k));
}

TEST_F(main_loop_test, broadcast_rule) {
  start();
  struct broadcast_case {
    std::int32_t handled;
    std::int32_t broadcast;
    trace_t want;
  };
  const broadcast_case cases[] = {
      {1, 0, {"event 5"}},
      {1, 1, {"event 5", "window 5"}},
      {0, 0, {"event 5", "window 5"}},
      {0, 1, {"event 5", "window 5"}},
  };
  for (const broadcast_case& c : cases) {
    app.trace.clear();
    app.handled = c.handled;
    g_frame = 0;  // keep the redraw out of the trace
    rec_queue_event(EVT_KEY_DOWN, 0, 0, 0, 5, c.broadcast);
    main_loop_pass(&mgr);
    EXPECT_EQ(app.trace, c.want) << c.handled << " " << c.broadcast;
  }
}

TEST_F(main_loop_test, exit_request_in_the_handler_still_redraws_its_pass) {
  start();
  app.on_event = [](solvane_event*, window_manager* m) { m->exit_request = 1; };
  g_frame = 3;  // the next pass is a redraw pass
  rec_queue_event(EVT_KEY_DOWN, 0, 0, 0, 7);
  EXPECT_EQ(main_loop_pass(&mgr), 1);
  EXPECT_EQ(app.trace, (trace_t{"event 7", "redraw 4"}));
}

TEST_F(main_loop_test, engine_run_writes_banner_and_closing_lines) {
  write_file("log.txt", "stale\n");
  write_file("config.ini", "width 320\r\nheight 200\r\n");
  app.on_init = [](window_manager*) { app.trace.push_back("user_init"); };
  rec_device().on_poll = [](window_manager* m) {
    if (rec_device().polls == 6) m->exit_request = 1;
  };
  EXPECT_EQ(engine_run(&wm), 0);
  EXPECT_EQ(app.trace, (trace_t{"init", "user_init", "redraw 4", "close"}));

  const std::vector<rec_call> start_calls = rec_calls(rec_op::start);
  ASSERT_EQ(start_calls.size(), 1u);
  EXPECT_EQ(start_calls[0].name, "Kalmaris #4 (2007)");
  EXPECT_EQ(start_calls[0].xsize, 640);
  EXPECT_EQ(start_calls[0].ysize, 480);
  EXPECT_EQ(wm.screen_xsize, 320);  // the options reach the device start
  EXPECT_EQ(rec_calls(rec_op::end).size(), 1u);

  const std::string log = read_file("log.txt");
  const std::string banner =
      "0: \n1: \n2: Solvane Engine\n3: Apr 19 2007\n4: \n5: STARTING...\n6: \n7: \n8: MAIN: device "
      "start\n";
  EXPECT_EQ(log.substr(0, banner.size()), banner);
  EXPECT_NE(log.find("MAIN: screen_xsize = 320\n"), std::string::npos);
  // Everything was released before the report: no cleanup titles.
  EXPECT_EQ(log.find("MEMORY CLEANUP"), std::string::npos) << log;
  const std::string tail = "Max dynamic memory used: " + std::to_string(max_dsize) + "\n" +
                           std::to_string(debug_count - 6) +
                           ": Max storage memory used: " + std::to_string(max_ssize) + "\n";
  std::string closing;
  for (int k = 5; k >= 1; --k) {
    static const char* const lines[] = {"\n", "\n", "BYE !\n", "\n", "\n"};
    closing += std::to_string(debug_count - k) + ": " + lines[5 - k];
  }
  ASSERT_GE(log.size(), tail.size() + closing.size());
  EXPECT_EQ(log.substr(log.size() - tail.size() - closing.size()), tail + closing) << log;
  EXPECT_GT(max_dsize, 65536 * 2);  // the blend table was held
  EXPECT_EQ(dstart, nullptr);
  EXPECT_EQ(sstart, nullptr);
  EXPECT_FALSE(file_exists("mem_dynamic"));
  EXPECT_FALSE(file_exists("mem_storage"));
}

// The deadlines of paced frames, at given times (microseconds): the first
// frame is due at once, the next one period after the last deadline, and a
// frame more than a period late starts the cadence anew.
TEST_F(main_loop_test, paced_frames_keep_their_deadlines) {
  write_file("config.ini", "pace 1\r\n");
  read_file_with_options("config.ini");
  pace_start(50000, "test");  // 50 Hz: 20000 us
  ASSERT_EQ(pace_active(), 1);
  EXPECT_EQ(pace_period_us(), 20000u);
  struct step {
    std::uint64_t now;
    bool due;
    std::uint64_t wait;  // after the frame, when due
  };
  const step steps[] = {
      {1000000, true, 20000},  // the first frame
      {1005000, false, 0},     // early: 15000 us to wait
      {1020000, true, 20000},  // on time
      {1041000, true, 19000},  // late by 1000: the cadence holds
      {1100000, true, 20000},  // a whole period late: anew from now
  };
  for (const step& s : steps) {
    EXPECT_EQ(pace_due(s.now), s.due) << s.now;
    if (!s.due) {
      EXPECT_EQ(pace_wait_us(s.now), 15000u) << s.now;
      continue;
    }
    EXPECT_EQ(pace_wait_us(s.now), 0u) << s.now;
    pace_drawn(s.now);
    EXPECT_EQ(pace_wait_us(s.now), s.wait) << s.now;
  }
  pace_stop();
  EXPECT_EQ(pace_active(), 0);
  EXPECT_TRUE(pace_due(0));
  EXPECT_EQ(pace_wait_us(0), 0u);
}

// The rate a device reports, as the log names it; without "pace 1" the
// device's call does nothing and writes nothing.
TEST_F(main_loop_test, pacing_starts_only_with_the_option) {
  struct rate_case {
    const char* config;
    std::uint32_t mhz;
    const char* line;  // nullptr: pacing stays off, nothing logged
    std::uint64_t period;
  };
  const rate_case cases[] = {
      {"pace 1\r\n", 59940, "device: frames paced at 59.940 Hz (test)", 16683},
      {"pace 1\r\n", 144000, "device: frames paced at 144.000 Hz (test)", 6944},
      {"pace 1\r\n", 0, "device: frames paced at 60.000 Hz (rate unknown)", 16667},
      {"pace 1\r\n", 5000000, "device: frames paced at 60.000 Hz (rate unknown)", 16667},
      {"width 640\r\n", 60000, nullptr, 0},
      {"pace 0\r\n", 60000, nullptr, 0},
      {"pace 2\r\n", 60000, nullptr, 0},
  };
  for (const rate_case& c : cases) {
    debug_reset();
    write_file("config.ini", c.config);
    read_file_with_options("config.ini");
    pace_start(c.mhz, "test");
    debug_close();
    const std::string log = read_file("log.txt");
    EXPECT_EQ(pace_active(), c.line != nullptr ? 1 : 0) << c.config << c.mhz;
    EXPECT_EQ(pace_period_us(), c.period) << c.config << c.mhz;
    if (c.line != nullptr) {
      EXPECT_NE(log.find(std::string(c.line) + "\n"), std::string::npos) << log;
    } else {
      EXPECT_EQ(log.find("paced"), std::string::npos) << log;
    }
    pace_stop();
  }
}

// Without pacing every redraw pass draws, as before; paced, a pass whose
// redraw found the screen at rest leaves the deadline where it was, so the
// next pass may draw at once (an input at rest acts without waiting).
TEST_F(main_loop_test, paced_passes_at_rest_keep_the_deadline) {
  start();
  g_skip_frames = 0;
  for (int pass = 0; pass < 3; ++pass) main_loop_pass(&mgr);
  EXPECT_EQ(app.trace, (trace_t{"redraw 1", "redraw 2", "redraw 3"}));

  write_file("config.ini", "pace 1\r\n");
  read_file_with_options("config.ini");
  pace_start(10000, "test");  // 10 Hz
  ASSERT_EQ(pace_active(), 1);
  app.trace.clear();
  app.on_redraw = [] { g_at_rest = 1; };
  main_loop_pass(&mgr);
  main_loop_pass(&mgr);
  EXPECT_EQ(app.trace, (trace_t{"redraw 4", "redraw 5"}));
  EXPECT_EQ(pace_wait_us(pace_clock_us()), 0u) << "no frame was drawn: none is owed";

  app.on_redraw = [] { g_at_rest = 0; };
  const std::uint64_t before = pace_clock_us();
  main_loop_pass(&mgr);
  EXPECT_EQ(app.trace.back(), "redraw 6");
  // A frame was drawn (between `before` and now): the next one is due one
  // period after it.
  const std::uint64_t now = pace_clock_us();
  EXPECT_GE(pace_wait_us(before), pace_period_us());
  EXPECT_LE(pace_wait_us(now), pace_period_us());
}
