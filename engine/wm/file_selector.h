// The file selector: a modal dialog with the disk buttons, the current
// directory, a file-name field and a list of the directory's subdirectories
// and of the files that pass a file-type mask. The last directory and
// selection of every disk are kept in a small property file between uses.
#pragma once

#include <cstdint>
#include <cstdio>

#include "engine/utils.h"
#include "engine/wm/wm.h"

// Read by files_handler on EVT_CREATE, then cleared.
extern const char* FILES_MASK;         // extensions separated by "/"
extern const char* FILES_PROPS;        // property file name, or null for none
extern char* FILES_RESULTED_FILENAME;  // buffer of FILES_RESULT_SIZE bytes for the result

constexpr std::int32_t FILES_RESULT_SIZE = 1024;
constexpr std::int32_t FILES_MAX_DISKS = 32;
// Longest string files_load_string stores (plus its terminating zero).
constexpr std::int32_t FILES_STRING_MAX = 4095;

// The result buffer of dialog_open_file.
extern char dialog_filename[FILES_RESULT_SIZE];

struct files_data {
  solvane_window* fs_window;
  solvane_window* fs_buttons[FILES_MAX_DISKS + 1];  // 0: "..", 1 + d: disk d
  solvane_window* fs_path_field;
  solvane_window* fs_name_field;
  solvane_window* fs_list;
  solvane_window* fs_ok;
  solvane_window* fs_cancel;
  const char* fs_mask;
  const char* fs_props;
  char* fs_dir[FILES_MAX_DISKS];  // per disk, relative to it, ending in "/"; null: none
  std::int32_t fs_selected[FILES_MAX_DISKS];
  std::int32_t fs_disk;
  char* fs_result;
};

// The chosen path (in dialog_filename), or null when the dialog ended
// without a choice.
char* dialog_open_file(const char* title, const char* mask, const char* props, window_manager* wm);

std::int32_t files_handler(solvane_event* event, window_manager* wm);
std::int32_t files_disk_button_handler(void* data, solvane_window* button, window_manager* wm);
std::int32_t files_ok_button_handler(void* data, solvane_window* button, window_manager* wm);
std::int32_t files_cancel_button_handler(void* data, solvane_window* button, window_manager* wm);
std::int32_t files_name_handler(void* data, solvane_window* field, window_manager* wm);
std::int32_t files_list_handler(void* data, solvane_window* list, window_manager* wm);

void files_refresh_list(solvane_window* window, window_manager* wm);
void files_load_props(solvane_window* window, window_manager* wm);
void files_save_props(solvane_window* window, window_manager* wm);
// The reading part of files_load_props: the current disk, then the per-disk
// records of an open property file, into fs_disk, fs_dir and fs_selected.
void files_read_props(std::FILE* f, files_data* fd);
// Reads one zero-terminated string (up to and including its zero byte or the
// end of the file) into buffer, which holds FILES_STRING_MAX + 1 bytes; the
// bytes of a longer string are skipped. Returns the bytes consumed (0 at the
// end of the file); *cut, when given, says whether the file ended inside the
// string (bytes read but no zero byte).
std::int32_t files_load_string(std::FILE* f, char* buffer, bool* cut = nullptr);
std::int32_t files_get_disk_num(const char* name);  // -1 when absent

// List attribute of the last line that says how many entries of a directory
// too large for the list are not shown (directories 1, files 0).
constexpr std::uint8_t FILES_NOTE = 2;
// The name of the list's entry at index; null for none and for that line.
const char* files_entry_name(list_data* ld, std::int32_t index);

// Replaces everything after the name's last "." by the mask's first
// extension, or appends "." and the extension. Writes at
// most out_size bytes; false when there is no extension or no room.
bool files_apply_extension(const char* name, const char* mask, char* out, std::int32_t out_size);
