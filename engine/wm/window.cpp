// Window tree, trash, event ring and event routing.
#include <cstring>

#include "engine/debug_log.h"
#include "engine/device/device.h"
#include "engine/memory.h"
#include "engine/wm/wm.h"

// Builds and tears down the window tree, recycles window records, and queues and dispatches
// events. win_init must run first: it starts the device and fills the blend table that
// blend_channels and dd_blend read. A removed window's record is parked in wm->trash, where
// new_window looks before it allocates; win_close frees what is parked. send_event picks a target
// through find_focus_window when none is given and appends to the ring in the manager, while
// handle_event_by_window offers an event to a window and then down its subtree. Creation,
// destruction and focus-loss notices skip the ring and call the handler at once.
std::uint16_t* g_mul = nullptr;
window_manager* current_wm = nullptr;

namespace {

constexpr std::int32_t TRASH_STEP = 16;
constexpr std::int32_t CHILDREN_STEP = 4;

// Calls the handler straight away and passes back its result, which is how EVT_DATA_SIZE returns a
// byte count. Event fields other than type and window are zero. The handler is not tested here, so
// callers check it first.
std::int32_t direct_event(solvane_window* win, std::int32_t type, window_manager* wm) {
  solvane_event e{};
  e.type = type;
  e.window = win;
  return win->handler(&e, wm);
}

}  // namespace

void win_init(const char* name, std::int32_t xsize, std::int32_t ysize, std::int32_t flags,
              window_manager* wm) {
  // Cleared before device_start, so that send_event drops untargeted events until setup is
  // complete.
  wm->ready = 0;
  wm->exit_request = 0;
  wm->trash = nullptr;
  wm->root = nullptr;
  wm->pointer_x = -1;
  wm->pointer_y = -1;
  wm->focus = nullptr;
  wm->win_font = nullptr;
  wm->dd_fg = 0xFFFFFFFFu;
  wm->dd_invert = 0;
  wm->dd_fill_bg = 0;
  wm->dd_bg = 0;
  wm->dd_opacity = 255;

  dprint("MAIN: device start\n");
  device_start(name, xsize, ysize, flags, wm);

  dprint("MAIN: screen_xsize = %d\n", wm->screen_xsize);
  dprint("MAIN: screen_ysize = %d\n", wm->screen_ysize);
  // The ring is emptied after the device has started, so an event queued during startup is
  // discarded.
  wm->events_count = 0;
  wm->events_first = 0;

  dprint("MAIN: system palette init\n");
  for (std::uint32_t i = 0; i < 16; i++) {
    // A grey ramp in steps of 16: entry 1 is 0xFF101010 and entry 15 is 0xFFF0F0F0, so full white
    // is not in it and is held separately.
    const std::uint32_t g = 16 * i;
    wm->colors[i] = 0xFF000000u | (g << 16) | (g << 8) | g;
  }
  wm->white = 0xFFFFFFFFu;
  wm->black = 0xFF000000u;

  if (!g_mul) {
    g_mul = static_cast<std::uint16_t*>(
        mem_new(MEM_HEAP_DYNAMIC, 65536 * sizeof(std::uint16_t), "win_init", 0));
  }
  if (g_mul) {
    for (std::uint32_t a = 0; a < 256; a++)
      for (std::uint32_t b = 0; b < 256; b++)
        g_mul[a * 256 + b] = static_cast<std::uint16_t>(a * b);
  }
  wm->ready = 1;
}

void win_close(window_manager* wm) {
  if (wm->trash) {
    const std::int32_t slots =
        static_cast<std::int32_t>(mem_get_size(wm->trash) / sizeof(solvane_window*));
    for (std::int32_t i = 0; i < slots; i++) {
      mem_free(wm->trash[i]);
      wm->trash[i] = nullptr;
    }
    mem_free(wm->trash);
    wm->trash = nullptr;
  }
  mem_free(g_mul);
  // The null pointer makes a later win_init allocate the table again.
  g_mul = nullptr;
  device_end(wm);
}

// Parks the record in the first free slot instead of freeing it, so its memory stays allocated
// until new_window reuses it or win_close frees it. The slot count is not stored but derived from
// the size of the block.
void move_to_trash(solvane_window* win, window_manager* wm) {
  if (!win) return;
  win->visible = 0;
  if (!wm->trash) {
    wm->trash = static_cast<solvane_window**>(
        mem_new(MEM_HEAP_DYNAMIC, TRASH_STEP * sizeof(solvane_window*), "move_to_trash", 0));
    if (!wm->trash) return;
    for (std::int32_t i = 0; i < TRASH_STEP; i++) wm->trash[i] = nullptr;
    wm->trash[0] = win;
    return;
  }
  const std::int32_t slots =
      static_cast<std::int32_t>(mem_get_size(wm->trash) / sizeof(solvane_window*));
  for (std::int32_t i = 0; i < slots; i++) {
    if (!wm->trash[i]) {
      wm->trash[i] = win;
      return;
    }
  }
  // mem_resize clears the growth, so the new slots start null.
  auto* grown = static_cast<solvane_window**>(mem_resize(
      wm->trash, static_cast<std::int32_t>((slots + TRASH_STEP) * sizeof(solvane_window*))));
  if (!grown) {
    // The old block is gone with its records' addresses; nothing to park in.
    wm->trash = nullptr;
    return;
  }
  wm->trash = grown;
  // The first slot past the old ones: with 16 slots in use the array grows to 32 and the window
  // goes into slot 16.
  wm->trash[slots] = win;
}

solvane_window* get_from_trash(window_manager* wm) {
  if (!wm->trash) return nullptr;
  const std::int32_t slots =
      static_cast<std::int32_t>(mem_get_size(wm->trash) / sizeof(solvane_window*));
  for (std::int32_t i = 0; i < slots; i++) {
    if (wm->trash[i]) {
      solvane_window* w = wm->trash[i];
      // Emptying the slot keeps the same record from being handed out twice. The record still
      // holds its former window's values.
      wm->trash[i] = nullptr;
      return w;
    }
  }
  return nullptr;
}

solvane_window* new_window(const char* name, std::int32_t x, std::int32_t y, std::int32_t xsize,
                           std::int32_t ysize, std::uint32_t color, solvane_window* parent,
                           win_handler handler, window_manager* wm) {
  solvane_window* win = get_from_trash(wm);
  if (!win) {
    win = static_cast<solvane_window*>(
        mem_new(MEM_HEAP_DYNAMIC, sizeof(solvane_window), name ? name : "window", 0));
    if (!win) return nullptr;
  }
  // A recycled record carries old contents, so every field is set here; a field added to
  // solvane_window needs a line here too.
  win->visible = 0;
  win->name = name;
  win->x = x;
  win->y = y;
  win->abs_x = 0;
  win->abs_y = 0;
  win->xsize = xsize;
  win->ysize = ysize;
  win->color = color;
  win->visible_region = nullptr;
  win->parent = parent;
  win->children = nullptr;
  win->child_count = 0;
  win->handler = handler;
  win->data = nullptr;
  for (std::int32_t i = 0; i < WM_CTL_WORDS; i++) {
    win->ctl_left[i] = CTL_END;
    win->ctl_top[i] = CTL_END;
    win->ctl_right[i] = CTL_END;
    win->ctl_bottom[i] = CTL_END;
  }
  win->ctl_set = 0;
  win->ctl_done = 0;
  win->action = nullptr;
  win->result = 0;
  win->action_data = nullptr;
  win->fb = nullptr;
  win->fb_xsize = 0;
  win->fb_ysize = 0;

  if (handler) {
    // The handler is first asked for its data size, so the block is already attached when
    // EVT_CREATE arrives. A result of zero or less leaves data null. At this point the window has
    // its parent pointer but is not yet in the parent's child list.
    const std::int32_t size = direct_event(win, EVT_DATA_SIZE, wm);
    if (size > 0) {
      win->data = mem_new(MEM_HEAP_DYNAMIC, static_cast<std::uint32_t>(size), "win data", 0);
    }
    direct_event(win, EVT_CREATE, wm);
  }

  if (!parent) {
    // A window without a parent becomes the root, replacing the previous root pointer.
    wm->root = win;
    return win;
  }
  const std::int32_t room =
      parent->children
          ? static_cast<std::int32_t>(mem_get_size(parent->children) / sizeof(solvane_window*))
          : 0;
  // Capacity comes from the block size, so the list grows only when full: the first child
  // allocates 4 entries, the fifth moves the list to 8.
  if (parent->child_count >= room) {
    const std::int32_t cap = room + CHILDREN_STEP;
    auto* list = static_cast<solvane_window**>(mem_new(
        MEM_HEAP_DYNAMIC, static_cast<std::uint32_t>(cap) * sizeof(solvane_window*), "childs", 0));
    if (!list) {
      // The window exists but cannot be linked: leave it parentless.
      win->parent = nullptr;
      return win;
    }
    for (std::int32_t i = 0; i < parent->child_count; i++) list[i] = parent->children[i];
    mem_free(parent->children);
    parent->children = list;
  }
  // Appending puts the new window on top of its siblings in stacking order.
  parent->children[parent->child_count++] = win;
  return win;
}

void remove_window(solvane_window* win, window_manager* wm) {
  if (!win) return;
  // The handler hears of the removal while its data and children still exist. Each recursive call
  // then takes the child out of this window's list, which is what ends the loop over children[0].
  if (win->handler) direct_event(win, EVT_DESTROY, wm);
  while (win->child_count != 0) remove_window(win->children[0], wm);
  mem_free(win->children);
  win->children = nullptr;

  mem_free(win->data);
  win->data = nullptr;
  direct_draw_deinit(win, wm);
  GdDestroyRegion(win->visible_region);
  win->visible_region = nullptr;

  if (wm->focus == win) wm->focus = nullptr;
  if (wm->root == win) {
    move_to_trash(win, wm);
    wm->root = nullptr;
    return;
  }
  solvane_window* p = win->parent;
  if (p) {
    for (std::int32_t i = 0; i < p->child_count; i++) {
      if (p->children[i] != win) continue;
      // Closing the gap by shifting keeps the stacking order: removing B from A, B, C leaves A, C.
      for (std::int32_t j = i; j + 1 < p->child_count; j++) p->children[j] = p->children[j + 1];
      p->child_count--;
      break;
    }
  }
  move_to_trash(win, wm);
}

// Overwrites the flag in the whole subtree, so showing a parent also shows a child that was hidden
// separately. Regions are not recalculated here.
static void set_visible(solvane_window* win, std::int32_t v) {
  win->visible = v;
  for (std::int32_t i = 0; i < win->child_count; i++) set_visible(win->children[i], v);
}

void show_window(solvane_window* win, window_manager*) {
  if (win) set_visible(win, 1);
}

void hide_window(solvane_window* win, window_manager*) {
  if (win) set_visible(win, 0);
}

void set_handler(solvane_window* win, win_action action, void* action_data, window_manager*) {
  if (!win) return;
  win->action = action;
  win->action_data = action_data;
}

// Depth-first search that tests a window before its children and stops at the first visible region
// holding the pointer. When nothing matches it returns 0 and leaves the focus as it was.
std::int32_t find_focus_window(solvane_window* win, window_manager* wm) {
  if (!win) return 0;
  if (win->visible_region && GdPtInRegion(win->visible_region, wm->pointer_x, wm->pointer_y)) {
    wm->focus = win;
    return 1;
  }
  for (std::int32_t i = 0; i < win->child_count; i++) {
    if (find_focus_window(win->children[i], wm)) return 1;
  }
  return 0;
}

void send_event(solvane_window* win, std::int32_t type, std::int32_t broadcast, std::int32_t x,
                std::int32_t y, std::int32_t button, std::int32_t key, std::int32_t pressure,
                window_manager* wm) {
  if (!win) {
    // Without a target, the event is accepted only once win_init has finished.
    if (!wm->ready) return;
    if (type == EVT_BUTTON_DOWN || type == EVT_BUTTON_UP || type == EVT_MOUSE_MOVE) {
      wm->pointer_x = x;
      wm->pointer_y = y;
    }
    if (type == EVT_BUTTON_DOWN && (button & (BUTTON_SCROLLUP | BUTTON_SCROLLDOWN))) {
      // A wheel step goes to the window under the pointer but leaves the
      // focus where it was (unless there was none).
      solvane_window* kept = wm->focus;
      find_focus_window(wm->root, wm);
      win = wm->focus;
      if (kept) wm->focus = kept;
    } else if (type == EVT_BUTTON_DOWN) {
      // Click to focus.
      solvane_window* old = wm->focus;
      find_focus_window(wm->root, wm);
      // A click that hits no window, or the focused one again, leaves the focus unchanged and
      // sends no loss notice.
      if (old && wm->focus != old) {
        wm->last_unfocused = old;
        if (old->handler) {
          solvane_event e{};
          e.type = EVT_FOCUS_LOST;
          e.window = old;
          e.x = wm->pointer_x;
          e.y = wm->pointer_y;
          old->handler(&e, wm);
        }
      }
      win = wm->focus;
    } else {
      win = wm->focus;
    }
  }
  // A full ring drops the new event and keeps the queued ones, though pointer and focus changes
  // made above remain.
  if (wm->events_count + 1 > WM_EVENT_RING) return;
  // The write position wraps: with the oldest event at 30 and 5 queued, the new one goes to (30 +
  // 5) % 32 = 3.
  solvane_event& e = wm->events[(wm->events_first + wm->events_count) % WM_EVENT_RING];
  e.type = type;
  e.window = win;
  e.broadcast = broadcast;
  e.x = x;
  e.y = y;
  e.button = button;
  e.key = key;
  e.pressure = pressure;
  wm->events_count++;
}

// Children are offered the event when the window's own handler returns 0 or the event is a
// broadcast. A window without a handler ends the descent. A broadcast reports 0 whatever the
// handlers return, so it reaches every child in turn.
std::int32_t handle_event_by_window(solvane_event* event, window_manager* wm) {
  solvane_window* w = event->window;
  if (!w) return 0;
  std::int32_t result = 0;
  if (w->handler) {
    if (w->handler(event, wm) && event->broadcast == 0) {
      result = 1;
    } else {
      for (std::int32_t i = 0; i < w->child_count; i++) {
        event->window = w->children[i];
        if (handle_event_by_window(event, wm) && event->broadcast == 0) {
          result = 1;
          break;
        }
      }
    }
    // The loop retargets the caller's event to each child, so the original target is put back.
    event->window = w;
  }
  if (w == wm->root && event->type == EVT_RESIZE) {
    // Runs after the handlers, and regions come before drawing because drawing is clipped to them.
    recalc_regions(wm);
    draw_window(wm->root, wm);
  }
  return result;
}
