// The file selector dialog and its property file.
#include "engine/wm/file_selector.h"

#include <algorithm>
#include <array>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

#include "engine/debug_log.h"
#include "engine/memory.h"
#include "engine/tarnix_fs.h"
#include "engine/utils.h"
#include "engine/wm/controls.h"
#include "engine/wm/decorator.h"
#include "engine/wm/dialogs.h"

// Shows a modal file selector and returns the chosen path, remembering a directory and a selected
// line per disk in a property file. dialog_open_file passes the mask, the property file's name and
// the result buffer through three globals, which files_handler copies into its files_data while
// the window is created. The button and list handlers then change the disk, directory or selection
// held there, and files_refresh_list reads the directory again. OK or cancel fills the result
// buffer before closing the window, which ends modal_pass. Destroying the window saves the
// properties and frees the directory strings.
const char* FILES_MASK = nullptr;
const char* FILES_PROPS = nullptr;
char* FILES_RESULTED_FILENAME = nullptr;
// Filled by write_result and returned by dialog_open_file; the next choice made in a selector
// overwrites it.
char dialog_filename[FILES_RESULT_SIZE];

namespace {

// Directory strings longer than this cannot be searched (the search builds
// directory + entry name in a 512-byte buffer).
constexpr std::int32_t FILES_DIR_MAX = FS_PATH_SIZE - 256 - 8;

// Puts `from` in the place of `to`, replacing it in one step.
bool replace_file(const char* from, const char* to) {
#ifdef _WIN32
  // The flag is needed because a move on Windows fails by default when the target exists.
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
#else
  return std::rename(from, to) == 0;
#endif
}

struct file_closer {
  std::FILE* f;
  ~file_closer() {
    if (f != nullptr) std::fclose(f);
  }
};

// The index runs over fs_dir, fs_selected and fs_buttons as well as the disk table, so the smaller
// of the two limits applies.
std::int32_t disk_count() {
  return std::clamp<std::int32_t>(disks, 0, std::min(FS_MAX_DISKS, FILES_MAX_DISKS));
}

// The handler tells whether data really is a files_data; for a window of another kind the result
// is null.
files_data* files_of(solvane_window* w) {
  if (w == nullptr || w->handler != files_handler) return nullptr;
  return static_cast<files_data*>(w->data);
}

char* copy_string(const char* s, const char* name) {
  const std::int32_t len = mem_strlen(s);
  auto* out =
      static_cast<char*>(mem_new(MEM_HEAP_DYNAMIC, static_cast<std::uint32_t>(len) + 1, name, 0));
  if (out == nullptr) return nullptr;
  mem_copy(out, s, static_cast<std::uint32_t>(len));
  out[len] = 0;
  return out;
}

// An empty or overlong directory is stored as null, which stands for the disk's root. The old
// string is freed first, so dir must not point into it.
void set_dir(files_data* fd, std::int32_t disk, const char* dir) {
  mem_free(fd->fs_dir[disk]);
  fd->fs_dir[disk] = nullptr;
  if (dir != nullptr && dir[0] != 0 && mem_strlen(dir) <= FILES_DIR_MAX)
    fd->fs_dir[disk] = copy_string(dir, "files_dir");
}

const char* current_dir_of(const files_data* fd) {
  const char* d = fd->fs_dir[fd->fs_disk];
  return d != nullptr ? d : "";
}

void show_dir(files_data* fd, window_manager* wm) {
  text_set_text(fd->fs_path_field, current_dir_of(fd), wm);
}

list_data* list_of(files_data* fd, window_manager* wm) {
  return list_get_data(fd->fs_list, wm);
}

// fd must not be used after this call, since the window it belongs to is being removed; the
// handlers fill the result buffer first.
void files_close(files_data* fd, window_manager* wm) {
  remove_window(fd->fs_window, wm);
  recalc_regions(wm);
  draw_window(wm->root, wm);
}

// Joins disk, directory and name: a disk named "1:/", the directory "songs/" and the name "a.wav"
// give "1:/songs/a.wav". What does not fit is cut off, with the last byte kept for the zero.
void write_result(files_data* fd, const char* name) {
  if (fd->fs_result == nullptr) return;
  std::int32_t n = 0;
  for (const char* part : {get_disk_name(fd->fs_disk), current_dir_of(fd), name}) {
    for (const char* p = part; p != nullptr && *p != 0 && n < FILES_RESULT_SIZE - 1; ++p)
      fd->fs_result[n++] = *p;
  }
  fd->fs_result[n] = 0;
}

// Lowest byte first on any machine: 258 is written as 2, 1, 0, 0. Write errors are left to the
// ferror check in files_save_props.
void write_le32(std::FILE* f, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  const std::array<unsigned char, 4> b = {
      static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
      static_cast<unsigned char>(u >> 16), static_cast<unsigned char>(u >> 24)};
  std::fwrite(b.data(), 1, b.size(), f);
}

bool read_le32(std::FILE* f, std::int32_t* v) {
  std::array<unsigned char, 4> b{};
  if (std::fread(b.data(), 1, b.size(), f) != b.size()) return false;
  *v = static_cast<std::int32_t>(std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) |
                                 (std::uint32_t{b[2]} << 16) | (std::uint32_t{b[3]} << 24));
  return true;
}

// False when the directory's path would be too long to be searched.
bool enter_directory(files_data* fd, const char* name, window_manager* wm) {
  const char* dir = current_dir_of(fd);
  // The added slash lets write_result append a name directly to the stored directory: "a/" and "b"
  // give "a/b/", length 4.
  const std::int32_t len = mem_strlen(dir) + mem_strlen(name) + 1;
  if (len > FILES_DIR_MAX) {
    dprint("files: path too long\n");
    return false;
  }
  auto* grown = static_cast<char*>(
      mem_new(MEM_HEAP_DYNAMIC, static_cast<std::uint32_t>(len) + 1, "files_dir", 0));
  // False is kept for a path that is too long; without memory the selector just stays in its
  // directory.
  if (grown == nullptr) return true;
  grown[0] = 0;
  mem_strcat(grown, dir);
  mem_strcat(grown, name);
  mem_strcat(grown, "/");
  // dir may point to this string, so it can be freed only after it has been copied into grown.
  mem_free(fd->fs_dir[fd->fs_disk]);
  fd->fs_dir[fd->fs_disk] = grown;
  // Set before the refresh, which passes this value to the list.
  fd->fs_selected[fd->fs_disk] = -1;
  show_dir(fd, wm);
  files_refresh_list(fd->fs_window, wm);
  draw_window(fd->fs_window, wm);
  return true;
}

// Tells the reader why a directory was not entered. Modal: the selector may
// be gone when it returns.
void say_path_too_long(window_manager* wm) {
  char text[128];
  sprint(text, "Cannot open this directory:\nits path would be longer\nthan %d bytes.",
         FILES_DIR_MAX);
  dialog(text, "OK", "CANCEL", wm);
}

// ---------------------------------------------------------------- large directories

// Directory entries gathered when they do not all fit into the list, so that
// they can be sorted before the list is filled: per entry its type byte, its
// name and a zero, packed into one block.
struct entry_store {
  char* bytes = nullptr;
  std::int32_t used = 0;
  std::int32_t size = 0;
  std::int32_t count = 0;
  std::int32_t lost = 0;  // entries that found no room in memory
  ~entry_store() { mem_free(bytes); }
};

void store_add(entry_store* st, const char* name, std::int32_t type) {
  const std::int32_t len = mem_strlen(name);
  if (st->used + len + 2 > st->size) {
    // Doubling keeps the number of copies low, and the 4096 spare bytes cover the first call, when
    // size is 0: a name of 5 bytes then asks for 4103.
    const std::int32_t size = std::max(st->size * 2, st->used + len + 2 + 4096);
    auto* grown = static_cast<char*>(
        mem_new(MEM_HEAP_DYNAMIC, static_cast<std::uint32_t>(size), "files entries", 0));
    if (grown == nullptr) {
      // The entries stored so far stay usable; lost keeps the total right in the note that
      // fill_sorted writes.
      ++st->lost;
      return;
    }
    if (st->used > 0) mem_copy(grown, st->bytes, static_cast<std::uint32_t>(st->used));
    mem_free(st->bytes);
    st->bytes = grown;
    st->size = size;
  }
  st->bytes[st->used] = static_cast<char>(type);
  mem_copy(st->bytes + st->used + 1, name, static_cast<std::uint32_t>(len) + 1);
  st->used += len + 2;
  ++st->count;
}

// The list's order made total: directories first, then the names byte by
// byte as signed characters, a name before the longer names it begins.
bool entry_before(const char* a, const char* b) {
  if (a[0] != b[0]) return a[0] == 1;
  for (std::int32_t i = 1;; ++i) {
    const auto ca = static_cast<std::int8_t>(a[i]);
    const auto cb = static_cast<std::int8_t>(b[i]);
    if (ca != cb) return ca < cb;
    // Two equal names must give false, as std::stable_sort requires of its comparison.
    if (ca == 0) return false;
  }
}

// Fills the emptied list with the sorted entries as far as they fit, then a
// last line that says how many are left out. Returns that number.
std::int32_t fill_sorted(list_data* ld, const entry_store& st) {
  std::int32_t shown = 0;
  auto* order = static_cast<std::int32_t*>(
      mem_new(MEM_HEAP_DYNAMIC, static_cast<std::uint32_t>(st.count) * 4, "files order", 0));
  if (order != nullptr) {
    // Collects where each entry begins, so that the sort moves only these offsets. After "ab" at 0
    // the next entry begins at 4.
    for (std::int32_t at = 0, k = 0; k < st.count; ++k) {
      order[k] = at;
      at += mem_strlen(st.bytes + at + 1) + 2;
    }
    std::stable_sort(order, order + st.count, [&](std::int32_t x, std::int32_t y) {
      return entry_before(st.bytes + x, st.bytes + y);
    });
    // The list's own items can go now, since st holds copies of them.
    list_clear(ld);
    for (; shown < st.count; ++shown) {
      const char* e = st.bytes + order[shown];
      if (!list_add_item(e + 1, static_cast<std::uint8_t>(e[0]), ld)) break;
    }
    mem_free(order);
  } else {
    // No room to sort: the list keeps the entries it took first.
    list_sort(ld);
    shown = ld->items_num;
  }
  std::int32_t hidden = st.count + st.lost - shown;
  for (;;) {
    char note[64];
    sprint(note, "... %d more not shown", hidden);
    if (list_add_item(note, FILES_NOTE, ld) || ld->items_num == 0) break;
    // The note needs room too. Taking the last entry out hides one more, so the count rises and
    // the note is written anew; the loop ends at the latest with an empty list.
    list_delete_item(ld->items_num - 1, ld);
    ++hidden;
  }
  return hidden;
}

void place(solvane_window* w, window_manager* wm, std::initializer_list<ctl_word> left,
           std::initializer_list<ctl_word> top, std::initializer_list<ctl_word> right,
           std::initializer_list<ctl_word> bottom) {
  std::int32_t edge = 0;
  for (const auto& prog : {left, top, right, bottom}) {
    // Unused words are filled with CTL_END, and words beyond the array are dropped. The four
    // programs go to edges 0 to 3 in the order left, top, right, bottom.
    std::array<ctl_word, WM_CTL_WORDS> words{};
    words.fill(CTL_END);
    std::size_t n = 0;
    for (ctl_word v : prog)
      if (n < words.size()) words[n++] = v;
    set_window_controller_words(w, edge++, words.data(), static_cast<std::int32_t>(n), wm);
  }
}

}  // namespace

// The closing note is no file, so it gives null and the callers neither copy its text nor open it.
const char* files_entry_name(list_data* ld, std::int32_t index) {
  if (list_get_attr(index, ld) == FILES_NOTE) return nullptr;
  return list_get_item(index, ld);
}

std::int32_t files_get_disk_num(const char* name) {
  if (name == nullptr) return -1;
  for (std::int32_t i = 0; i < disk_count(); ++i)
    if (mem_strcmp(get_disk_name(i), name) == 0) return i;
  return -1;
}

// Reads up to the zero byte and returns the bytes consumed, the zero included: "ab" returns 3,
// while 0 means that nothing was left to read. buffer needs FILES_STRING_MAX + 1 bytes. A longer
// string loses its tail but is still read to its zero, so the next field starts at the right
// place.
std::int32_t files_load_string(std::FILE* f, char* buffer, bool* cut) {
  std::int32_t n = 0;
  std::int32_t consumed = 0;
  bool terminated = false;
  for (;;) {
    const int c = std::fgetc(f);
    if (c == EOF) break;
    ++consumed;
    if (c == 0) {
      terminated = true;
      break;
    }
    if (n < FILES_STRING_MAX) buffer[n++] = static_cast<char>(c);
  }
  buffer[n] = 0;
  if (cut != nullptr) *cut = consumed > 0 && !terminated;
  return consumed;
}

// Replaces the part after the last dot by the mask's first extension, or appends it when there is
// no dot. With "song.txt" and "wav/raw", base is 4 and ext_len 3, so out needs 9 bytes for
// "song.wav". out is written only when the result is true.
bool files_apply_extension(const char* name, const char* mask, char* out, std::int32_t out_size) {
  if (name == nullptr || mask == nullptr || out == nullptr) return false;
  std::int32_t ext_len = 0;
  while (mask[ext_len] != 0 && mask[ext_len] != '/') ++ext_len;
  if (ext_len == 0) return false;
  const std::int32_t len = mem_strlen(name);
  std::int32_t base = len;
  for (std::int32_t i = len - 1; i >= 0; --i) {
    if (name[i] == '.') {
      base = i;
      break;
    }
  }
  if (base + 1 + ext_len + 1 > out_size) return false;
  mem_copy(out, name, static_cast<std::uint32_t>(base));
  out[base] = '.';
  mem_copy(out + base + 1, mask, static_cast<std::uint32_t>(ext_len));
  out[base + 1 + ext_len] = 0;
  return true;
}

char* dialog_open_file(const char* title, const char* mask, const char* props, window_manager* wm) {
  if (wm->root == nullptr) {
    dprint("dialog_open_file(): no root window\n");
    return nullptr;
  }
  FILES_MASK = mask;
  FILES_PROPS = props;
  FILES_RESULTED_FILENAME = dialog_filename;
  solvane_window* old_focus = wm->focus;
  const std::int32_t fx = std::min(320, wm->screen_xsize);
  const std::int32_t fy = std::min(200, wm->screen_ysize);
  // The offsets leave 3 pixels at the left, right and bottom and 17 at the top around the inner
  // window. On a 640 by 480 screen it stands at (163, 157) and measures 314 by 180.
  solvane_window* dec =
      new_window_with_decorator(title != nullptr ? title : "", (wm->screen_xsize - fx) / 2 + 3,
                                (wm->screen_ysize - fy) / 2 + 17, fx - 6, fy - 20, wm->colors[10],
                                wm->root, files_handler, wm);
  FILES_MASK = nullptr;
  FILES_PROPS = nullptr;
  FILES_RESULTED_FILENAME = nullptr;
  if (dec == nullptr) return nullptr;
  show_window(dec, wm);
  recalc_regions(wm);
  draw_window(dec, wm);
  const std::int32_t closed = modal_pass(dec, wm);
  // The program is being closed: the selector's windows stay until its
  // end, so the place it had is kept now.
  if (!closed && dec->child_count > 0) files_save_props(dec->children[0], wm);
  wm->focus = old_focus;
  // Closing the program during the dialog is no choice, whatever the buffer
  // still holds from an earlier use.
  if (!closed || dialog_filename[0] == 0) return nullptr;
  return dialog_filename;
}

std::int32_t files_handler(solvane_event* event, window_manager* wm) {
  solvane_window* w = event->window;
  auto* fd = static_cast<files_data*>(w->data);
  // Answered before the null test below, which would return 0 for a window without data.
  if (event->type == EVT_DATA_SIZE) return static_cast<std::int32_t>(sizeof(files_data));
  if (fd == nullptr) return 0;
  const std::int32_t lh = char_y_size(wm);
  switch (event->type) {
    case EVT_CREATE: {
      const std::int32_t w5 = string_size("#####", wm);
      std::memset(fd, 0, sizeof(*fd));
      fd->fs_window = w;
      fd->fs_disk = get_current_disk();
      // Only the pointers are kept: both strings must live as long as the window, which reads
      // fs_props once more on EVT_DESTROY.
      fd->fs_mask = FILES_MASK;
      fd->fs_props = FILES_PROPS;
      fd->fs_result = FILES_RESULTED_FILENAME;
      get_disks();
      // fs_disk is used as an array index from here on, so a current disk outside the table
      // becomes 0, also when no disk is listed.
      if (fd->fs_disk < 0 || fd->fs_disk >= std::max(1, disk_count())) fd->fs_disk = 0;
      const std::uint32_t c12 = wm->colors[12];
      // Slot 0 is the button for the parent directory and disk d has slot 1 + d, an offset that
      // files_disk_button_handler relies on. Disk 2 stands at x = 104.
      fd->fs_buttons[0] = new_window("..", 2, 2, 30, lh + 8, c12, w, button_handler, wm);
      for (std::int32_t d = 0; d < disk_count(); ++d)
        fd->fs_buttons[1 + d] =
            new_window(get_disk_name(d), 36 + 34 * d, 2, 30, lh + 8, c12, w, button_handler, wm);
      for (solvane_window* b : fd->fs_buttons)
        if (b != nullptr) set_handler(b, files_disk_button_handler, fd, wm);

      new_window("Path:", 2, lh + 12, w5 + 4, lh + 4, c12, w, label_handler, wm);
      fd->fs_path_field =
          new_window("pathn", w5 + 6, lh + 12, 10, lh + 4, c12, w, text_handler, wm);
      place(fd->fs_path_field, wm, {w5 + 6}, {lh + 12}, {CTL_PERCENT, 100}, {2 * lh + 16});

      new_window("Name:", 2, 2 * lh + 18, string_size("Name:", wm) + 4, lh + 4, c12, w,
                 label_handler, wm);
      fd->fs_name_field =
          new_window("namen", w5 + 6, 2 * lh + 18, 10, lh + 4, c12, w, text_handler, wm);
      set_handler(fd->fs_name_field, files_name_handler, fd, wm);
      place(fd->fs_name_field, wm, {w5 + 6}, {2 * lh + 18}, {CTL_PERCENT, 100}, {3 * lh + 22});

      fd->fs_list = new_window("files", 2, 3 * lh + 25, std::max(40, w->xsize - 4),
                               std::max(20, w->ysize - 4 * lh - 43), c12, w, list_handler, wm);
      set_handler(fd->fs_list, files_list_handler, fd, wm);
      place(fd->fs_list, wm, {CTL_PERCENT, 0, CTL_ADD, 2}, {3 * lh + 25},
            {CTL_PERCENT, 100, CTL_SUB, 2}, {CTL_PERCENT, 100, CTL_SUB, lh + 18});

      const std::int32_t by = w->ysize - lh - 14;
      fd->fs_ok = new_window("OK", 2, by, 70, lh + 12, c12, w, button_handler, wm);
      fd->fs_cancel = new_window("CANCEL", 73, by, 70, lh + 12, c12, w, button_handler, wm);
      set_handler(fd->fs_ok, files_ok_button_handler, fd, wm);
      set_handler(fd->fs_cancel, files_cancel_button_handler, fd, wm);
      place(fd->fs_ok, wm, {2}, {CTL_PERCENT, 100, CTL_SUB, lh + 14}, {72},
            {CTL_PERCENT, 100, CTL_SUB, 2});
      place(fd->fs_cancel, wm, {73}, {CTL_PERCENT, 100, CTL_SUB, lh + 14}, {143},
            {CTL_PERCENT, 100, CTL_SUB, 2});

      // Needs fs_list to exist, because it ends by filling the list; the path and name fields are
      // then set from what it restored.
      files_load_props(w, wm);
      if (fd->fs_dir[fd->fs_disk] != nullptr) show_dir(fd, wm);
      if (list_data* ld = list_of(fd, wm)) {
        if (const char* item = files_entry_name(ld, ld->selected_num))
          text_set_text(fd->fs_name_field, item, wm);
      }
      if (solvane_window* b = fd->fs_buttons[1 + fd->fs_disk]) b->color = wm->colors[15];
      wm->focus = fd->fs_list;
      FILES_MASK = nullptr;
      FILES_PROPS = nullptr;
      FILES_RESULTED_FILENAME = nullptr;
      return 1;
    }
    case EVT_DRAW:
      win_draw_box(w, 0, 0, w->xsize, w->ysize, w->color, wm);
      return 1;
    case EVT_BUTTON_DOWN:
    case EVT_BUTTON_UP:
    case EVT_MOUSE_MOVE:
      return 1;
    case EVT_DESTROY:
      // Saving reads fs_dir, so it has to come before the strings are freed.
      files_save_props(w, wm);
      for (char*& dir : fd->fs_dir) {
        mem_free(dir);
        dir = nullptr;
      }
      return 0;
    default:
      return 0;
  }
}

// Builds the list from fs_disk, fs_dir and fs_mask, so callers set these and fs_selected first;
// the stored selection is applied at the end.
void files_refresh_list(solvane_window* window, window_manager* wm) {
  files_data* fd = files_of(window);
  if (fd == nullptr) return;
  list_data* ld = list_of(fd, wm);
  if (ld == nullptr) return;
  list_close(ld);
  list_init(ld);
  char path[FS_PATH_SIZE];
  path[0] = 0;
  const char* disk = get_disk_name(fd->fs_disk);
  const char* dir = current_dir_of(fd);
  if (mem_strlen(disk) + mem_strlen(dir) <= FILES_DIR_MAX) {
    mem_strcat(path, disk);
    mem_strcat(path, dir);
    find_struct search{};
    search.start_dir = path;
    search.mask = fd->fs_mask;
    // Entries go straight into the list while they fit; once one does not,
    // all of them are gathered and sorted first, so that the list shows the
    // beginning of the sorted directory (its subdirectories first).
    entry_store st;
    bool full = false;
    if (find_first(&search)) {
      do {
        // Leaves out ".", ".." and other names that begin with a dot; continue still runs
        // find_next in the loop's condition.
        if (search.name[0] == '.') continue;
        if (!full) {
          if (list_add_item(search.name, static_cast<std::uint8_t>(search.type), ld)) continue;
          // The first refusal: the items already taken are copied to st, the refused entry
          // follows, and later ones go only to st.
          full = true;
          for (std::int32_t i = 0; i < ld->items_num; ++i)
            store_add(&st, list_get_item(i, ld), list_get_attr(i, ld));
        }
        store_add(&st, search.name, search.type);
      } while (find_next(&search));
    }
    find_close(&search);
    if (full) {
      const std::int32_t hidden = fill_sorted(ld, st);
      dprint("files: %d of %d entries of %s not shown, the list is full\n", hidden,
             st.count + st.lost, path);
    } else {
      list_sort(ld);
    }
  } else {
    list_sort(ld);
  }
  // Stored as it is, also when it comes from an old or damaged property
  // file: the list checks the selection against its items before use.
  list_set_selected_num(fd->fs_selected[fd->fs_disk], ld);
}

// What lst_last_action asks for: 1 copies the item's name to the name field, 2 accepts a file or
// enters a directory, 3 copies a file's name or enters a directory, 4 cancels, and 0 does nothing.
std::int32_t files_list_handler(void* data, solvane_window* list, window_manager* wm) {
  auto* fd = static_cast<files_data*>(data);
  if (fd == nullptr || list == nullptr || list->data == nullptr) return 0;
  const std::int32_t action = static_cast<list_control_data*>(list->data)->lst_last_action;
  list_data* ld = list_of(fd, wm);
  if (action == 0 || ld == nullptr) return 0;
  if (action == 4) {
    if (fd->fs_result != nullptr) fd->fs_result[0] = 0;
    files_close(fd, wm);
    return 0;
  }
  const char* item = files_entry_name(ld, ld->selected_num);
  bool too_long = false;
  if (item != nullptr) {
    const bool is_dir = list_get_attr(ld->selected_num, ld) == 1;
    if (action == 1 || (action == 3 && !is_dir)) {
      text_set_text(fd->fs_name_field, item, wm);
    } else if (action == 2 && !is_dir) {
      // Accept what is selected, as OK does with the name field.
      text_set_text(fd->fs_name_field, item, wm);
      // Stored now, because the assignment at the end is not reached and the closing window saves
      // this value.
      fd->fs_selected[fd->fs_disk] = ld->selected_num;
      return files_ok_button_handler(fd, fd->fs_ok, wm);
    } else if (is_dir) {
      char name[256];
      std::strncpy(name, item, sizeof(name) - 1);
      name[sizeof(name) - 1] = 0;
      too_long = !enter_directory(fd, name, wm);
    }
  }
  fd->fs_selected[fd->fs_disk] = ld->selected_num;
  // Shown last, after the final use of fd, since the selector may be gone when the message closes.
  if (too_long) say_path_too_long(wm);
  return 0;
}

std::int32_t files_disk_button_handler(void* data, solvane_window* button, window_manager* wm) {
  auto* fd = static_cast<files_data*>(data);
  if (fd == nullptr) return 0;
  if (button == fd->fs_buttons[0]) {
    char* dir = fd->fs_dir[fd->fs_disk];
    const std::int32_t len = mem_strlen(dir);
    std::int32_t cut = -1;
    // Starts before the trailing slash and looks for the one in front of the last name: "a/b/"
    // finds index 1 and becomes "a/", while "a/" finds none and falls back to the root.
    for (std::int32_t i = len - 2; i >= 0; --i) {
      if (dir[i] == '/') {
        cut = i;
        break;
      }
    }
    if (cut >= 0) {
      dir[cut + 1] = 0;
    } else {
      mem_free(dir);
      fd->fs_dir[fd->fs_disk] = nullptr;
    }
    fd->fs_selected[fd->fs_disk] = -1;
  } else {
    for (std::int32_t d = 0; d < disk_count(); ++d) {
      solvane_window* b = fd->fs_buttons[1 + d];
      if (b == nullptr) continue;
      b->color = wm->colors[12];
      if (b == button) fd->fs_disk = d;
    }
    if (solvane_window* b = fd->fs_buttons[1 + fd->fs_disk]) b->color = wm->colors[15];
  }
  files_refresh_list(fd->fs_window, wm);
  show_dir(fd, wm);
  // Saves the change already now instead of waiting for EVT_DESTROY.
  files_save_props(fd->fs_window, wm);
  draw_window(fd->fs_window, wm);
  return 0;
}

std::int32_t files_ok_button_handler(void* data, solvane_window*, window_manager* wm) {
  auto* fd = static_cast<files_data*>(data);
  if (fd == nullptr) return 0;
  write_result(fd, text_get_text(fd->fs_name_field, wm));
  files_close(fd, wm);
  return 0;
}

std::int32_t files_cancel_button_handler(void* data, solvane_window*, window_manager* wm) {
  auto* fd = static_cast<files_data*>(data);
  if (fd == nullptr) return 0;
  // An empty result makes dialog_open_file return null.
  if (fd->fs_result != nullptr) fd->fs_result[0] = 0;
  files_close(fd, wm);
  return 0;
}

std::int32_t files_name_handler(void* data, solvane_window* field, window_manager* wm) {
  auto* fd = static_cast<files_data*>(data);
  if (fd == nullptr) return 0;
  const char* name = text_get_text(field, wm);
  // Room for the name, a dot, the whole mask, which is at least as long as its first extension,
  // and the zero, so the size test in files_apply_extension does not refuse the result.
  const std::int32_t size = mem_strlen(name) + mem_strlen(fd->fs_mask) + 2;
  auto* out = static_cast<char*>(
      mem_new(MEM_HEAP_DYNAMIC, static_cast<std::uint32_t>(size), "files_name_handler", 0));
  if (out == nullptr) return 0;
  if (files_apply_extension(name, fd->fs_mask, out, size)) text_set_text(field, out, wm);
  mem_free(out);
  return 0;
}

void files_load_props(solvane_window* window, window_manager* wm) {
  files_data* fd = files_of(window);
  if (fd == nullptr) return;
  if (fd->fs_props != nullptr) {
    file_closer file{std::fopen(fd->fs_props, "rb")};
    if (file.f == nullptr) {
      for (std::int32_t d = 0; d < FILES_MAX_DISKS; ++d) {
        mem_free(fd->fs_dir[d]);
        fd->fs_dir[d] = nullptr;
        fd->fs_selected[d] = 0;
      }
      fd->fs_disk = std::clamp(get_current_disk(), 0, FILES_MAX_DISKS - 1);
      set_dir(fd, fd->fs_disk, get_current_dir());
    } else {
      files_read_props(file.f, fd);
    }
  }
  files_refresh_list(window, wm);
}

// The layout is the selected disk's name, then records of a disk's name, its directory and a
// four-byte selection. At most FILES_MAX_DISKS records are read.
void files_read_props(std::FILE* f, files_data* fd) {
  // Strings are read into buffers of their own; names and indexes from the
  // file are checked against the disk table before use.
  static char name[FILES_STRING_MAX + 1];
  static char dir[FILES_STRING_MAX + 1];
  // A file that ends inside a string was cut short (a full disk, a crash
  // while it was written): the cut string is not used, and the current
  // disk, unless its record came whole before the cut, starts in the
  // default directory.
  bool cut = false;
  bool current_read = false;
  files_load_string(f, name, &cut);
  const std::int32_t disk = cut ? -1 : files_get_disk_num(name);
  fd->fs_disk = disk >= 0 ? disk : std::clamp(get_current_disk(), 0, FILES_MAX_DISKS - 1);
  for (std::int32_t r = 0; r < FILES_MAX_DISKS && !cut; ++r) {
    if (files_load_string(f, name, &cut) == 0 || cut) break;
    files_load_string(f, dir, &cut);
    if (cut) break;
    const std::int32_t d = files_get_disk_num(name);
    // The record of an unknown disk is read to its end but dropped, so that the next one starts in
    // the right place.
    if (d >= 0) set_dir(fd, d, dir);
    if (d == fd->fs_disk) current_read = true;
    std::int32_t sel = 0;
    if (!read_le32(f, &sel)) break;
    if (d >= 0) fd->fs_selected[d] = sel;
  }
  if (cut && !current_read) set_dir(fd, fd->fs_disk, get_current_dir());
}

void files_save_props(solvane_window* window, window_manager*) {
  files_data* fd = files_of(window);
  if (fd == nullptr || fd->fs_props == nullptr) return;
  // Written to a file beside it and then put in its place, so that a run
  // that ends while writing leaves the previous file whole.
  char temp[FILES_RESULT_SIZE + 8];
  // The five bytes are for ".tmp" and the zero.
  if (mem_strlen(fd->fs_props) + 5 > static_cast<std::int32_t>(sizeof(temp))) {
    dprint("files: property file name too long: %s\n", fd->fs_props);
    return;
  }
  temp[0] = 0;
  mem_strcat(temp, fd->fs_props);
  mem_strcat(temp, ".tmp");
  std::FILE* f = std::fopen(temp, "wb");
  if (f == nullptr) return;
  // A null directory becomes a lone zero byte, which files_load_string reads back as an empty
  // string.
  auto put = [&](const char* s) {
    if (s != nullptr) std::fwrite(s, 1, std::strlen(s), f);
    std::fputc(0, f);
  };
  put(get_disk_name(fd->fs_disk));
  for (std::int32_t d = 0; d < disk_count(); ++d) {
    put(get_disk_name(d));
    put(fd->fs_dir[d]);
    write_le32(f, fd->fs_selected[d]);
  }
  // Asked before fclose, after which f must not be used. fclose itself writes the buffered rest
  // and can fail on a full disk, so the old file is replaced only when both went well.
  const bool written = std::ferror(f) == 0;
  if (std::fclose(f) != 0 || !written || !replace_file(temp, fd->fs_props)) {
    // The previous property file is still in place; only the new one is removed.
    std::remove(temp);
    dprint("files: cannot write %s\n", fd->fs_props);
  }
}
