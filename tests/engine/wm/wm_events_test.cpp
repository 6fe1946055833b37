// Window tree, trash, event ring and routing.
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "engine/memory.h"
#include "tests/engine/wm/wm_fixture.h"

namespace {

// Keeps a copy of the window's name, not its pointer, so a record still reads correctly after the
// window is removed and its memory goes to another one.
struct seen {
  std::string window;
  int type;
  int x, y;
};
std::vector<seen> g_seen;
int g_data_size = 0;
int g_answer = 0;  // result of handler for queued events

// Runs inside the window manager's own calls, for creation, lost focus and removal alike, and logs
// each event in arrival order. It reads e->window without a check, so it suits only events that
// have a window. The size query gets its own answer, which lets a test choose the data block size
// without changing how other events are answered.
std::int32_t recorder(solvane_event* e, window_manager*) {
  g_seen.push_back({e->window->name, e->type, e->x, e->y});
  if (e->type == EVT_DATA_SIZE) return g_data_size;
  return g_answer;
}

class Events : public WmTest {
 protected:
  // The recorder's globals outlive a single test, so they are reset here; otherwise counts such as
  // g_seen.size() would include events of an earlier test.
  void SetUp() override {
    WmTest::SetUp();
    g_seen.clear();
    g_data_size = 0;
    g_answer = 0;
  }
  // Pops the oldest event straight from the ring without running a handler, so routing can be
  // checked apart from dispatch. The index wraps from 31 to 0. There is no check for an empty
  // ring: call it only while events_count is above zero, or the count goes negative.
  solvane_event take() {
    solvane_event e = wm.events[wm.events_first];
    wm.events_first = (wm.events_first + 1) % 32;
    wm.events_count--;
    return e;
  }
  // Root with two shown children A (10,10 100x50) and B (200,10 100x50).
  void two_windows() {
    root = make_root();
    a = new_window("A", 10, 10, 100, 50, 0, root, recorder, &wm);
    b = new_window("B", 200, 10, 100, 50, 0, root, recorder, &wm);
    show_window(root, &wm);
    recalc_regions(&wm);
    // Creating A and B already sent events to the recorder; dropping them lets tests count from
    // zero.
    g_seen.clear();
  }
  solvane_window *root = nullptr, *a = nullptr, *b = nullptr;
};

TEST_F(Events, InitSetsPaletteTableAndLog) {
  EXPECT_EQ(wm.ready, 1);
  EXPECT_EQ(wm.pointer_x, -1);
  EXPECT_EQ(wm.colors[0], 0xFF000000u);
  EXPECT_EQ(wm.colors[15], 0xFFF0F0F0u);
  EXPECT_EQ(wm.dd_opacity, 255);
  EXPECT_EQ(wm.dd_fg, 0xFFFFFFFFu);
  ASSERT_NE(g_mul, nullptr);
  // The table is indexed by a * 256 + b and holds a * b: entry 3 * 256 + 7 = 775 is 21, and the
  // last entry, 65535, is 255 * 255 = 65025.
  EXPECT_EQ(g_mul[255 * 256 + 255], 65025);
  EXPECT_EQ(g_mul[3 * 256 + 7], 21);
  EXPECT_STREQ(mem_get_name(g_mul), "win_init");
  std::ifstream log("log.txt");
  std::stringstream all;
  all << log.rdbuf();
  const std::string text = all.str();
  for (const char* line : {"MAIN: device start\n", "MAIN: screen_xsize = 640\n",
                           "MAIN: screen_ysize = 480\n", "MAIN: system palette init\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
}

TEST_F(Events, RingDropsWhenFullAndWraps) {
  // One more than the ring holds. Keys 0 to 31 fit and key 32 is dropped; the oldest event is not
  // overwritten, as the next take() gives key 0.
  for (int i = 0; i < 33; i++) send_event(nullptr, EVT_KEY_DOWN, 0, 0, 0, 0, i, 1023, &wm);
  EXPECT_EQ(wm.events_count, 32);
  EXPECT_EQ(take().key, 0);
  // Taking key 0 freed one slot, so this event fits and lines up behind keys 1 to 31.
  send_event(nullptr, EVT_KEY_DOWN, 0, 0, 0, 0, 100, 1023, &wm);
  for (int i = 1; i < 32; i++) EXPECT_EQ(take().key, i);
  EXPECT_EQ(take().key, 100);
  EXPECT_EQ(wm.events_count, 0);

  // 40 events queued and taken one by one leave events_first at 8
  // (counting from an empty ring at index 0).
  wm.events_first = 0;
  for (int i = 0; i < 40; i++) {
    send_event(nullptr, EVT_KEY_UP, 0, 0, 0, 0, i, 1023, &wm);
    EXPECT_EQ(take().key, i);
  }
  EXPECT_EQ(wm.events_first, 8);
}

TEST_F(Events, NotReadyDropsWindowlessEvents) {
  wm.ready = 0;
  send_event(nullptr, EVT_KEY_DOWN, 0, 0, 0, 0, 'a', 1023, &wm);
  EXPECT_EQ(wm.events_count, 0);
  solvane_window* w = make_root();
  send_event(w, EVT_KEY_DOWN, 0, 0, 0, 0, 'a', 1023, &wm);  // explicit window still queues
  EXPECT_EQ(wm.events_count, 1);
}

TEST_F(Events, ClickMovesFocusAndSendsFocusLost) {
  two_windows();
  send_event(nullptr, EVT_BUTTON_DOWN, 0, 20, 20, BUTTON_LEFT, 0, 1023, &wm);
  EXPECT_EQ(wm.focus, a);
  EXPECT_TRUE(g_seen.empty());  // no previous focus, nothing lost
  EXPECT_EQ(take().window, a);

  // The point (210, 20) lies in B, which spans x 200 to 300. The lost-focus event reaches A's
  // handler during this call and not through the ring, and it carries the position of the press
  // that caused it.
  send_event(nullptr, EVT_BUTTON_DOWN, 0, 210, 20, BUTTON_LEFT, 0, 1023, &wm);
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].window, "A");
  EXPECT_EQ(g_seen[0].type, EVT_FOCUS_LOST);
  EXPECT_EQ(g_seen[0].x, 210);
  EXPECT_EQ(wm.last_unfocused, a);
  EXPECT_EQ(wm.focus, b);
  EXPECT_EQ(take().window, b);

  // A second press on B loses nothing.
  send_event(nullptr, EVT_BUTTON_DOWN, 0, 220, 20, BUTTON_LEFT, 0, 1023, &wm);
  EXPECT_EQ(g_seen.size(), 1u);
}

TEST_F(Events, PressOutsideEveryRegionKeepsFocus) {
  root = new_window("desktop", 0, 0, 640, 480, 0, nullptr, nullptr, &wm);
  a = new_window("A", 10, 10, 100, 50, 0, root, recorder, &wm);
  show_window(a, &wm);  // root stays hidden: no region at (500, 400)
  recalc_regions(&wm);
  send_event(nullptr, EVT_BUTTON_DOWN, 0, 500, 400, BUTTON_LEFT, 0, 1023, &wm);
  EXPECT_EQ(wm.focus, nullptr);
  EXPECT_EQ(take().window, nullptr);  // queued without a window
  // With no window hit, the event falls back to the current focus: null in the first press, A from
  // here on.
  wm.focus = a;
  send_event(nullptr, EVT_BUTTON_DOWN, 0, 500, 400, BUTTON_LEFT, 0, 1023, &wm);
  EXPECT_EQ(wm.focus, a);
  EXPECT_EQ(take().window, a);
}

TEST_F(Events, WheelGoesUnderPointerWithoutMovingFocus) {
  two_windows();
  send_event(nullptr, EVT_BUTTON_DOWN, 0, 20, 20, BUTTON_LEFT, 0, 1023, &wm);
  take();
  // The pointer is over B while A holds the focus. A wheel step arrives as a button press, so this
  // guards against treating it as a click that would move the focus and notify A.
  send_event(nullptr, EVT_BUTTON_DOWN, 0, 210, 20, BUTTON_SCROLLDOWN, 0, 1023, &wm);
  EXPECT_EQ(take().window, b);
  EXPECT_EQ(wm.focus, a);
  EXPECT_TRUE(g_seen.empty());
  EXPECT_EQ(wm.last_unfocused, nullptr);

  // Without a focus the wheel leaves it on the hit window.
  wm.focus = nullptr;
  send_event(nullptr, EVT_BUTTON_DOWN, 0, 210, 20, BUTTON_SCROLLUP, 0, 1023, &wm);
  EXPECT_EQ(wm.focus, b);
}

TEST_F(Events, DragKeepsPointerEventsOnPressedWindow) {
  two_windows();
  send_event(nullptr, EVT_BUTTON_DOWN, 0, 20, 20, BUTTON_LEFT, 0, 1023, &wm);
  // x = 150 is in the gap between A, which ends at 110, and B, which starts at 200; x = 250 is
  // inside B. Both moves and the release must still go to A, where the button went down.
  send_event(nullptr, EVT_MOUSE_MOVE, 0, 150, 20, BUTTON_LEFT, 0, 1023, &wm);
  send_event(nullptr, EVT_MOUSE_MOVE, 0, 250, 30, BUTTON_LEFT, 0, 1023, &wm);
  send_event(nullptr, EVT_BUTTON_UP, 0, 250, 30, BUTTON_LEFT, 0, 1023, &wm);
  send_event(nullptr, EVT_KEY_DOWN, 0, 0, 0, 0, 'x', 1023, &wm);
  ASSERT_EQ(wm.events_count, 5);
  while (wm.events_count) EXPECT_EQ(take().window, a);
  EXPECT_EQ(wm.pointer_x, 250);
  EXPECT_EQ(wm.pointer_y, 30);
}

TEST_F(Events, CreationDataAndRemovalOrder) {
  g_data_size = 0;
  root = new_window("desktop", 0, 0, 640, 480, 0, nullptr, recorder, &wm);
  EXPECT_EQ(root->data, nullptr);
  // The handler is asked for its data size before it is told of the creation. An answer of 0
  // leaves data null.
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[0].type, EVT_DATA_SIZE);
  EXPECT_EQ(g_seen[1].type, EVT_CREATE);
  EXPECT_EQ(root->visible, 0);
  EXPECT_EQ(root->ctl_left[7], CTL_END);

  g_data_size = 24;
  solvane_window* kids[6];
  const char* names[6] = {"A", "B", "C", "D", "E", "F"};
  for (int i = 0; i < 6; i++) kids[i] = new_window(names[i], 0, 0, 1, 1, 0, root, recorder, &wm);
  EXPECT_STREQ(mem_get_name(kids[0]->data), "win data");
  EXPECT_EQ(mem_get_size(kids[0]->data), 24u);
  EXPECT_EQ(root->child_count, 6);  // grew past the first 4 slots
  EXPECT_STREQ(mem_get_name(root->children), "childs");

  g_seen.clear();
  // Removal closes the gap and keeps the order: C moves from slot 1 + 1 to slot 1, and F from 5 to
  // 4. Order matters because later siblings lie on top of earlier ones.
  remove_window(kids[1], &wm);
  ASSERT_EQ(root->child_count, 5);
  EXPECT_EQ(root->children[0], kids[0]);
  EXPECT_EQ(root->children[1], kids[2]);
  EXPECT_EQ(root->children[4], kids[5]);
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].type, EVT_DESTROY);
  EXPECT_STREQ(mem_get_name(wm.trash), "move_to_trash");
  EXPECT_EQ(kids[1]->visible, 0);

  // The parked record comes back for the next window.
  solvane_window* again = new_window("G", 0, 0, 1, 1, 0, root, nullptr, &wm);
  EXPECT_EQ(again, kids[1]);
  EXPECT_STREQ(mem_get_name(again), "B");  // keeps its first block name
  EXPECT_STREQ(again->name, "G");
}

TEST_F(Events, RemovingSubtreeFocusAndRoot) {
  two_windows();
  solvane_window* inner = new_window("inner", 0, 0, 5, 5, 0, a, recorder, &wm);
  g_seen.clear();
  // Focus sits on a descendant of the removed window, so clearing it only when the removed window
  // itself has the focus would leave it pointing at a parked record.
  wm.focus = inner;
  remove_window(a, &wm);
  EXPECT_EQ(wm.focus, nullptr);
  // Destroy goes to the parent before its children.
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[0].window, "A");
  EXPECT_EQ(g_seen[1].window, "inner");
  EXPECT_EQ(root->child_count, 1);
  // Children are parked before their parent.
  EXPECT_EQ(get_from_trash(&wm), inner);
  EXPECT_EQ(get_from_trash(&wm), a);
  EXPECT_EQ(get_from_trash(&wm), nullptr);
  // Records taken from the trash are in no list, so they are put back for win_close to free.
  move_to_trash(a, &wm);
  move_to_trash(inner, &wm);

  remove_window(root, &wm);
  EXPECT_EQ(wm.root, nullptr);
}

TEST_F(Events, TrashGrowsPast16) {
  root = make_root();
  std::vector<solvane_window*> made;
  for (int i = 0; i < 20; i++) made.push_back(new_window("w", 0, 0, 1, 1, 0, root, nullptr, &wm));
  // All 20 windows exist before the first removal. Removing each one right after creating it would
  // reuse the same parked record and the trash would never grow.
  for (auto* w : made) remove_window(w, &wm);
  EXPECT_EQ(mem_get_size(wm.trash), 32 * sizeof(solvane_window*));
  // Records come back in the order they were parked, so the growth must have kept the earlier
  // entries in place.
  for (int i = 0; i < 20; i++) EXPECT_EQ(get_from_trash(&wm), made[i]);
  EXPECT_EQ(get_from_trash(&wm), nullptr);
  for (auto* w : made) move_to_trash(w, &wm);  // win_close frees them
}

// Claims each event except for B, which lets it pass. It has no case for EVT_DATA_SIZE, so the
// same 1 or 0 also answers the size query at creation.
std::int32_t consume(solvane_event* e, window_manager*) {
  g_seen.push_back({e->window->name, e->type, 0, 0});
  return std::string(e->window->name) != "B" ? 1 : 0;
}

TEST_F(Events, DispatchBroadcastAndConsumption) {
  root = new_window("desktop", 0, 0, 640, 480, 0, nullptr, consume, &wm);
  new_window("A", 0, 0, 1, 1, 0, root, consume, &wm);
  new_window("B", 0, 0, 1, 1, 0, root, consume, &wm);
  solvane_window* c = new_window("C", 0, 0, 1, 1, 0, root, nullptr, &wm);
  new_window("C1", 0, 0, 1, 1, 0, c, consume, &wm);
  g_seen.clear();

  solvane_event e{EVT_KEY_DOWN, root, 0, 0, 0, 0, 'a', 1023};
  // Without broadcast, the root's answer of 1 ends the dispatch and becomes the result, so no
  // child is asked.
  EXPECT_EQ(handle_event_by_window(&e, &wm), 1);
  EXPECT_EQ(g_seen.size(), 1u);  // root consumed it

  g_seen.clear();
  e.broadcast = 1;
  // In a broadcast an answer of 1 stops nothing: the root and A both return 1, B is still asked,
  // and the result is 0. C1 has a handler but hangs below C, so it is not reached.
  EXPECT_EQ(handle_event_by_window(&e, &wm), 0);
  // Every child is offered it; C has no handler and so passes nothing on.
  ASSERT_EQ(g_seen.size(), 3u);
  EXPECT_EQ(g_seen[1].window, "A");
  EXPECT_EQ(g_seen[2].window, "B");
  // The handlers saw A and B in e->window, yet the caller's event names the root again afterwards.
  EXPECT_EQ(e.window, root);

  e.window = nullptr;
  EXPECT_EQ(handle_event_by_window(&e, &wm), 0);
}

TEST_F(Events, ResizeOfRootRecomputesAndRedraws) {
  root = make_root(0xFF102030u);
  recalc_regions(&wm);
  // Screen and root sizes are changed by hand first; the resize event then has to rebuild the
  // regions from them, since the old region still covers 640 by 480.
  wm.screen_xsize = 320;
  wm.screen_ysize = 200;
  root->xsize = 320;
  root->ysize = 200;
  solvane_event e{EVT_RESIZE, root, 0, 0, 0, 0, 0, 1023};
  EXPECT_EQ(handle_event_by_window(&e, &wm), 0);
  EXPECT_EQ(rects(root->visible_region), (std::vector<std::vector<int>>{{0, 0, 320, 200}}));
  auto boxes = rec_calls(rec_op::box);
  // Nothing clears the recording after SetUp, so a count of one also shows that creating and
  // showing the root drew no box.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].xsize, 320);
  EXPECT_EQ(boxes[0].color, 0xFF102030u);
}

}  // namespace
