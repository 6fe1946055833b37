// engine_demo: every standard control of the engine in decorated windows.
//
// The "Controls" window holds a status label, a menu button, a button that
// opens a message dialog, one that opens the file selector (mask txt/doc,
// property file "demo_files.props" in the working directory), a text field
// and a horizontal scrollbar; the "List" window holds a list with its
// scrollbar and a vertical scrollbar. Every result is shown in the status
// label and written to the log ("demo: ..." lines in log.txt and on standard
// output). Windows move by their title bar, resize by their borders and
// maximise on a double click of the title. Escape ends the program when no
// dialog, popup menu, text field or list has the keyboard.
#include <cstdio>
#include <cstring>

#include "engine/command_line.h"
#include "engine/debug_log.h"
#include "engine/device/x11/entry_x11.h"
#include "engine/main_loop.h"
#include "engine/utils.h"
#include "engine/wm/controls.h"
#include "engine/wm/decorator.h"
#include "engine/wm/dialogs.h"
#include "engine/wm/file_selector.h"
#include "engine/wm/wm.h"

// The program's window and option file, read by the start-up sequence.
const char* user_window_name = "Solvane Engine demo";
std::int32_t user_window_xsize = 640;
std::int32_t user_window_ysize = 480;
std::int32_t user_window_flags = 0;
const char* user_config_file_name = "config.ini";

namespace {

char status_text[1100] = "Ready";
solvane_window* status_label = nullptr;
solvane_window* text_field = nullptr;
solvane_window* hscroll = nullptr;
solvane_window* vscroll = nullptr;
// Modal dialogs open at the moment (Escape belongs to them then).
int modal_depth = 0;

// What the label shows: the status, or its end after "..." when it is wider
// than the label (a long path keeps its file name in sight).
char status_shown[sizeof status_text] = "Ready";

void show_status(window_manager* wm) {
  dprint("demo: %s\n", status_text);
  const std::size_t fits = static_cast<std::size_t>(status_label->xsize / 8);
  const std::size_t len = std::strlen(status_text);
  if (len <= fits || fits <= 3)
    std::snprintf(status_shown, sizeof status_shown, "%s", status_text);
  else
    std::snprintf(status_shown, sizeof status_shown, "...%s", status_text + len - (fits - 3));
  draw_window(status_label, wm);
}

// The content windows: a plain panel that takes pointer events on its
// background and is drawn as a box of its colour.
std::int32_t panel_handler(solvane_event* event, window_manager*) {
  switch (event->type) {
    case EVT_BUTTON_DOWN:
    case EVT_BUTTON_UP:
    case EVT_MOUSE_MOVE:
      return 1;
    default:
      return 0;
  }
}

std::int32_t on_menu(void*, solvane_window* button, window_manager* wm) {
  std::snprintf(status_text, sizeof(status_text), "menu %d", button->result);
  show_status(wm);
  return 0;
}

std::int32_t on_message(void*, solvane_window*, window_manager* wm) {
  dprint("demo: dialog open\n");
  ++modal_depth;
  dialog("Hello from the Solvane Engine.\nOK, Cancel or Escape closes me.", "OK", "Cancel", wm);
  --modal_depth;
  std::snprintf(status_text, sizeof(status_text), "dialog closed");
  show_status(wm);
  return 0;
}

std::int32_t on_open(void*, solvane_window*, window_manager* wm) {
  dprint("demo: file selector open\n");
  ++modal_depth;
  const char* path = dialog_open_file("Open file", "txt/doc", "demo_files.props", wm);
  --modal_depth;
  std::snprintf(status_text, sizeof(status_text), "file %s", path != nullptr ? path : "(none)");
  show_status(wm);
  return 0;
}

std::int32_t on_text(void*, solvane_window* field, window_manager* wm) {
  std::snprintf(status_text, sizeof(status_text), "text %s", text_get_text(field, wm));
  show_status(wm);
  return 0;
}

std::int32_t on_scroll(void*, solvane_window* bar, window_manager* wm) {
  std::snprintf(status_text, sizeof(status_text), "%s %d", bar == vscroll ? "vscroll" : "hscroll",
                scrollbar_get_value(bar, wm));
  show_status(wm);
  return 0;
}

std::int32_t on_list(void*, solvane_window* list, window_manager* wm) {
  list_data* ld = list_get_data(list, wm);
  const char* item = ld != nullptr ? list_get_item(ld->selected_num, ld) : nullptr;
  std::snprintf(status_text, sizeof(status_text), "list %s", item != nullptr ? item : "(none)");
  show_status(wm);
  return 0;
}

solvane_window* button(const char* name, std::int32_t x, std::int32_t y, solvane_window* parent,
                       win_action action, window_manager* wm) {
  solvane_window* b = new_window(name, x, y, 90, 20, wm->colors[12], parent, button_handler, wm);
  set_handler(b, action, nullptr, wm);
  return b;
}

}  // namespace

namespace {

const char* program_help() {
  return "usage: engine_demo [--help | --version]\n"
         "Every control, dialog, decorator and the file selector of the Solvane Engine\n"
         "in decorated windows on X11 (DISPLAY). Results go to the status label and to\n"
         "log.txt in the working directory (\"demo: ...\" lines); the file selector keeps\n"
         "its state in demo_files.props there. Windows move by their title bar, resize\n"
         "by their borders and maximise on a double click of the title; Escape ends the\n"
         "program when no dialog, menu, text field or list has the keyboard.\n"
         "exit status: 0 done, 1 no display, 2 bad usage\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (const int status = plain_command_line(argc, argv, "engine_demo", program_help()); status >= 0)
    return status;
  return device_x11_run(argc, argv, &wm);
}

void user_init(window_manager* wm) {
  solvane_window* desk = new_window("desktop", 0, 0, wm->screen_xsize, wm->screen_ysize,
                                    wm->colors[6], nullptr, desktop_handler, wm);

  // Controls window: content at (20, 40), 300 x 200.
  solvane_window* dec1 = new_window_with_decorator("Controls", 20, 40, 300, 200, wm->colors[11],
                                                   desk, panel_handler, wm);
  solvane_window* panel = dec1->children[0];
  status_label =
      new_window(status_shown, 10, 10, 280, 12, wm->colors[11], panel, label_handler, wm);
  CREATE_BUTTON_WITH_TEXT_MENU = "Open\nSave\nQuit";
  button("Menu", 10, 30, panel, on_menu, wm);
  button("Message", 105, 30, panel, on_message, wm);
  button("Open file", 200, 30, panel, on_open, wm);
  text_field = new_window("text", 10, 60, 280, 16, wm->colors[14], panel, text_handler, wm);
  set_handler(text_field, on_text, nullptr, wm);
  hscroll = new_window("hscroll", 10, 90, 280, 18, wm->colors[10], panel, scrollbar_handler, wm);
  scrollbar_set_parameters(hscroll, 0, 90, 10, 1, wm);
  set_handler(hscroll, on_scroll, nullptr, wm);

  // List window: content at (360, 40), 240 x 240.
  solvane_window* dec2 =
      new_window_with_decorator("List", 360, 40, 240, 240, wm->colors[11], desk, panel_handler, wm);
  solvane_window* panel2 = dec2->children[0];
  solvane_window* list =
      new_window("list", 10, 10, 180, 220, wm->colors[14], panel2, list_handler, wm);
  set_handler(list, on_list, nullptr, wm);
  if (list_data* ld = list_get_data(list, wm)) {
    static char names[40][16];
    for (int i = 0; i < 40; ++i) {
      std::snprintf(names[i], sizeof(names[i]), "Item %02d", i + 1);
      list_add_item(names[i], i % 5 == 0 ? 1 : 0, ld);
    }
  }
  CREATE_VERTICAL_SCROLLBAR = 1;
  vscroll = new_window("vscroll", 205, 10, 18, 220, wm->colors[10], panel2, scrollbar_handler, wm);
  scrollbar_set_parameters(vscroll, 0, 100, 20, 5, wm);
  set_handler(vscroll, on_scroll, nullptr, wm);

  show_window(desk, wm);
  recalc_regions(wm);
  draw_window(desk, wm);
  dprint("demo: ready\n");
}

std::int32_t user_event_handler(solvane_event* event, window_manager* wm) {
  // Escape ends the program unless a dialog, the popup menu, a text field or
  // the list has the keyboard.
  const solvane_window* w = event->window;
  const bool plain = w == nullptr || w == wm->root || w->handler == panel_handler ||
                     w->handler == button_handler || w->handler == label_handler ||
                     w->handler == decorator_handler;
  if (event->type == EVT_KEY_DOWN && (event->key & KEY_CODE_MASK) == KEY_ESCAPE && plain &&
      modal_depth == 0) {
    wm->exit_request = 1;
    return 1;
  }
  return 0;
}

void user_screen_redraw(window_manager*) {}

void user_close(window_manager*) {}
