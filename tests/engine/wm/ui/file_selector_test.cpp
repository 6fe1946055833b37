// The file selector on the recording device, over a prepared directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/tarnix_fs.h"
#include "engine/wm/decorator.h"
#include "engine/wm/dialogs.h"
#include "engine/wm/file_selector.h"
#include "tests/engine/wm/ui/ui_env.h"

namespace {

void touch(const std::string& path, const std::string& bytes = "") {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

std::string read_all(const std::string& path) {
  std::string out;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    int c;
    while ((c = std::fgetc(f)) != EOF) out.push_back(static_cast<char>(c));
    std::fclose(f);
  }
  return out;
}

std::string cwd() {
  char buf[512];
  return getcwd(buf, sizeof(buf)) ? buf : "";
}

std::vector<std::string> items(list_data* ld) {
  std::vector<std::string> out;
  for (int i = 0; i < ld->items_num; ++i)
    out.push_back(std::string(list_get_attr(i, ld) == 1 ? "[" : "") + list_get_item(i, ld));
  return out;
}

class files_test : public ui_test {
 protected:
  void SetUp() override {
    ui_test::SetUp();
    mkdir("s", 0755);
    mkdir(".hidden", 0755);
    touch("x.txt");
    touch("y.jpg");
    touch(".h.txt");
    touch("s/a.txt");
    touch("s/b.doc");
  }
  // A selector that is not modal: its windows are driven directly.
  files_data* open(const char* props) {
    FILES_MASK = "txt/doc";
    FILES_PROPS = props;
    FILES_RESULTED_FILENAME = dialog_filename;
    dec = new_window_with_decorator("Open", 100, 100, 314, 180, m->colors[10], desk, files_handler,
                                    m);
    show_window(dec, m);
    recalc_regions(m);
    draw_window(m->root, m);
    return static_cast<files_data*>(dec->children[0]->data);
  }
  // Runs dialog_open_file; each step runs once the event ring is empty.
  char* run(const char* props, std::vector<std::function<void(files_data*)>> steps) {
    size_t next = 0;
    ui_redraw_hook = [&](window_manager* wm) {
      if (wm->events_count != 0 || next >= steps.size() || wm->root->child_count == 0) return;
      solvane_window* top = wm->root->children[wm->root->child_count - 1];
      if (top->child_count == 0) return;
      steps[next++](static_cast<files_data*>(top->children[0]->data));
    };
    char* r = dialog_open_file("Open", "txt/doc", props, m);
    EXPECT_EQ(next, steps.size());
    return r;
  }
  void press_on(solvane_window* w, std::int32_t dx = 4, std::int32_t dy = 4) {
    send_event(nullptr, EVT_BUTTON_DOWN, 0, w->abs_x + dx, w->abs_y + dy, BUTTON_LEFT, 0, 1023, m);
    send_event(nullptr, EVT_BUTTON_UP, 0, w->abs_x + dx, w->abs_y + dy, BUTTON_LEFT, 0, 1023, m);
  }
  void send_key(std::int32_t k) { send_event(nullptr, EVT_KEY_DOWN, 0, 0, 0, 0, k, 1023, m); }

  solvane_window* dec = nullptr;
};

}  // namespace

TEST_F(files_test, enter_a_directory_pick_a_file_and_keep_the_place) {
  const std::string here = get_current_dir();  // relative to the disk, ends in "/"
  std::vector<std::string> first, inside;
  char* r =
      run("props", {
                       [&](files_data* fd) {
                         first = items(list_get_data(fd->fs_list, m));
                         EXPECT_STREQ(text_get_text(fd->fs_path_field, m), here.c_str());
                         // The first item is selected and named in the name field.
                         EXPECT_STREQ(text_get_text(fd->fs_name_field, m), "s");
                         send_key(KEY_DOWN);   // log.txt
                         send_key(KEY_UP);     // back to "s"
                         send_key(KEY_ENTER);  // enters it
                       },
                       [&](files_data* fd) {
                         EXPECT_EQ(std::string(fd->fs_dir[0]), here + "s/");
                         EXPECT_STREQ(text_get_text(fd->fs_path_field, m), (here + "s/").c_str());
                         inside = items(list_get_data(fd->fs_list, m));
                         EXPECT_EQ(list_get_data(fd->fs_list, m)->selected_num, -1);
                         press_on(fd->fs_list, 10, 2 + 8 + 3);  // the second item
                       },
                       [&](files_data* fd) {
                         EXPECT_STREQ(text_get_text(fd->fs_name_field, m), "b.doc");
                         press_on(fd->fs_ok);
                       },
                   });
  EXPECT_EQ(first, (std::vector<std::string>{"[s", "log.txt", "x.txt"}));
  EXPECT_EQ(inside, (std::vector<std::string>{"a.txt", "b.doc"}));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(std::string(r), cwd() + "/s/b.doc");
  // Current disk, then per disk: name, directory, selection (LE 32 bits).
  const std::string dir = here + "s/";
  EXPECT_EQ(read_all("props"), std::string("/\0/\0", 4) + dir + std::string("\0\1\0\0\0", 5));

  // The next use starts where this one ended.
  r = run("props", {[&](files_data* fd) {
            EXPECT_STREQ(text_get_text(fd->fs_path_field, m), dir.c_str());
            EXPECT_STREQ(text_get_text(fd->fs_name_field, m), "b.doc");
            send_key(KEY_ENTER);  // a file: accepted
          }});
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(std::string(r), cwd() + "/s/b.doc");
}

TEST_F(files_test, cancel_and_escape_give_no_file) {
  std::snprintf(dialog_filename, sizeof(dialog_filename), "old");
  EXPECT_EQ(run(nullptr, {[&](files_data* fd) { press_on(fd->fs_cancel); }}), nullptr);
  std::snprintf(dialog_filename, sizeof(dialog_filename), "old");
  EXPECT_EQ(run(nullptr, {[&](files_data*) { send_key(KEY_ESCAPE); }}), nullptr);
  // Closing the program is no choice either, whatever the buffer holds.
  std::snprintf(dialog_filename, sizeof(dialog_filename), "old");
  EXPECT_EQ(run(nullptr, {[&](files_data*) { m->exit_request = 1; }}), nullptr);
  EXPECT_STREQ(dialog_filename, "old");
}

TEST_F(files_test, up_button_and_disk_button) {
  files_data* fd = open(nullptr);
  // Without a property file the root directory of the disk is shown.
  EXPECT_EQ(fd->fs_dir[0], nullptr);
  EXPECT_EQ(FILES_MASK, nullptr);
  EXPECT_EQ(m->focus, fd->fs_list);
  EXPECT_EQ(fd->fs_buttons[1]->color, m->colors[15]);
  EXPECT_STREQ(fd->fs_buttons[1]->name, "/");
  EXPECT_EQ(fd->fs_buttons[1]->x, 36);
  fd->fs_dir[0] = mem_strdup("a/b/");
  files_disk_button_handler(fd, fd->fs_buttons[0], m);
  EXPECT_STREQ(fd->fs_dir[0], "a/");
  EXPECT_EQ(fd->fs_selected[0], -1);
  EXPECT_STREQ(text_get_text(fd->fs_path_field, m), "a/");
  files_disk_button_handler(fd, fd->fs_buttons[0], m);
  EXPECT_EQ(fd->fs_dir[0], nullptr);
  EXPECT_STREQ(text_get_text(fd->fs_path_field, m), "");
  files_disk_button_handler(fd, fd->fs_buttons[1], m);
  EXPECT_EQ(fd->fs_disk, 0);
  EXPECT_EQ(fd->fs_buttons[1]->color, m->colors[15]);
  remove_window(dec, m);
}

TEST_F(files_test, enter_in_the_name_field_gives_the_mask_extension) {
  struct row {
    const char* name;
    const char* mask;
    const char* out;  // null: unchanged
  };
  const row rows[] = {
      {"readme", "txt/doc", "readme.txt"},
      {"notes.old", "txt/doc", "notes.txt"},
      {"a.b/readme", "txt", "a.txt"},  // the last "." wherever it is
      {"x.", "doc", "x.doc"},
      {"readme", "", nullptr},
      {"readme", nullptr, nullptr},
  };
  for (const row& r : rows) {
    char out[64] = "";
    EXPECT_EQ(files_apply_extension(r.name, r.mask, out, sizeof(out)), r.out != nullptr) << r.name;
    if (r.out != nullptr) {
      EXPECT_STREQ(out, r.out);
    }
  }
  char small[8];
  EXPECT_FALSE(files_apply_extension("readme", "txt", small, sizeof(small)));

  files_data* fd = open(nullptr);
  solvane_window* name = fd->fs_name_field;
  press_on(name);
  pump();
  text_set_text(name, "readme", m);
  key(KEY_ENTER);
  EXPECT_STREQ(text_get_text(name, m), "readme.txt");
  remove_window(dec, m);
}

TEST_F(files_test, damaged_or_foreign_property_files) {
  const std::string here = get_current_dir();
  struct row {
    std::string bytes;
    const char* dir;        // fs_dir of disk 0 afterwards (null: none)
    std::int32_t selected;  // fs_selected of disk 0
    std::int32_t list_selected;
  };
  const std::string sub = here + "s/";  // holds a.txt and b.doc
  const std::string z(1, '\0');
  const row rows[] = {
      // A disk that is gone is skipped; the others are restored.
      {"Q:/" + z + "Q:/" + z + "zz/" + z + "\5" + z + z + z + "/" + z + sub + z + "\1" + z + z + z,
       sub.c_str(), 1, 1},
      // Cut inside the directory string (its zero byte is missing): not
      // used, the current disk starts in the working directory.
      {"/" + z + "/" + z + sub, here.c_str(), 0, 0},
      {"/" + z + "/" + z + sub.substr(0, sub.size() - 3), here.c_str(), 0, 0},
      {"/" + z + "/", here.c_str(), 0, 0},  // cut inside a disk name
      // The current disk's record is whole; a later one is cut.
      {"/" + z + "/" + z + sub + z + "\1" + z + z + z + "Q:/" + z + "zz", sub.c_str(), 1, 1},
      {"/" + z + "/" + z + sub + z + "\x0f\x27" + z + z, sub.c_str(), 9999,
       9999},  // selection beyond the list: kept, names nothing
      {"", nullptr, 0, 0},
      {std::string(5000, 'x'), here.c_str(), 0, 0},  // the first string is cut
      {"/" + z + "/" + z + std::string(6000, 'd') + z + "\1" + z + z + z, nullptr, 1, 1},
  };
  for (const row& r : rows) {
    touch("props", r.bytes);
    files_data* fd = open("props");
    EXPECT_EQ(fd->fs_disk, 0);
    if (r.dir == nullptr) {
      EXPECT_EQ(fd->fs_dir[0], nullptr) << r.bytes.size();
    } else {
      ASSERT_NE(fd->fs_dir[0], nullptr) << r.bytes.size();
      EXPECT_STREQ(fd->fs_dir[0], r.dir);
    }
    EXPECT_EQ(fd->fs_selected[0], r.selected) << r.bytes.size();
    EXPECT_EQ(list_get_data(fd->fs_list, m)->selected_num, r.list_selected) << r.bytes.size();
    remove_window(dec, m);
    // What was used is written back whole: the cut string is gone.
    const std::string saved = read_all("props");
    EXPECT_EQ(saved.substr(0, 4), std::string("/\0/\0", 4));
    EXPECT_EQ(saved.substr(4), std::string(r.dir != nullptr ? r.dir : "") + z +
                                   std::string(reinterpret_cast<const char*>(&r.selected), 4))
        << r.bytes.size();
    EXPECT_EQ(access("props.tmp", F_OK), -1);
  }
  // A missing file starts in the working directory.
  std::remove("props");
  files_data* fd = open("props");
  ASSERT_NE(fd->fs_dir[0], nullptr);
  EXPECT_EQ(std::string(fd->fs_dir[0]), here);
  remove_window(dec, m);
}

// The property file is replaced in one step: a reader that has the old file
// open still reads it whole, and no temporary file stays behind.
TEST_F(files_test, property_file_is_replaced_whole) {
  const std::string here = get_current_dir();
  const std::string old_bytes = std::string("/\0/\0", 4) + here + std::string("\0\0\0\0\0", 5);
  touch("props", old_bytes);
  std::FILE* held = std::fopen("props", "rb");
  ASSERT_NE(held, nullptr);
  files_data* fd = open("props");
  mem_free(fd->fs_dir[0]);
  fd->fs_dir[0] = mem_strdup("tmp/");
  files_disk_button_handler(fd, fd->fs_buttons[0], m);  // ".." writes the file
  std::string seen;
  for (int c; (c = std::fgetc(held)) != EOF;) seen.push_back(static_cast<char>(c));
  std::fclose(held);
  EXPECT_EQ(seen, old_bytes);
  EXPECT_EQ(read_all("props"), std::string("/\0/\0\0\xff\xff\xff\xff", 9));
  EXPECT_EQ(access("props.tmp", F_OK), -1);
  remove_window(dec, m);

  // When the new file cannot be made, the old one stays as it was.
  touch("props", old_bytes);
  mkdir("props.tmp", 0755);
  fd = open("props");
  files_disk_button_handler(fd, fd->fs_buttons[0], m);
  remove_window(dec, m);
  EXPECT_EQ(read_all("props"), old_bytes);
  rmdir("props.tmp");
}

// Closing the program while the selector is open keeps its place, as
// closing the selector does.
TEST_F(files_test, closing_the_program_writes_the_property_file) {
  const std::string here = get_current_dir();
  std::remove("props");
  char* r = run("props", {
                             [&](files_data*) { send_key(KEY_ENTER); },  // enters "s"
                             [&](files_data* fd) {
                               EXPECT_EQ(std::string(fd->fs_dir[0]), here + "s/");
                               m->exit_request = 1;
                             },
                         });
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(read_all("props"),
            std::string("/\0/\0", 4) + here + "s/" + std::string("\0\xff\xff\xff\xff", 5));
}

// A directory whose path would be too long to search is not entered, and the
// reader is told so in a message.
TEST_F(files_test, too_long_a_path_is_told_in_a_message) {
  const std::string here = get_current_dir();
  ASSERT_LT(here.size(), 200u);
  const std::string deep(250 - here.size(), 'd');  // sorts before "s"
  ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
  std::string message;
  std::string dir_after;
  int step = 0;
  int waited = 0;
  ui_redraw_hook = [&](window_manager* wm) {
    if (wm->events_count != 0 || wm->root->child_count == 0) return;
    solvane_window* top = wm->root->children[wm->root->child_count - 1];
    if (top->child_count == 0) return;
    solvane_window* content = top->children[0];
    if (step == 0 && content->handler == files_handler) {
      step = 1;
      send_key(KEY_ENTER);  // the first item: the deep directory
    } else if (step == 1 && content->handler == dialog_handler) {
      step = 2;
      message = static_cast<dialog_data*>(content->data)->dlg_text;
      send_key(KEY_ESCAPE);  // closes the message
    } else if (step == 1 && content->handler == files_handler && ++waited > 50) {
      step = 99;  // no message came: end the selector, the test fails below
      press_on(static_cast<files_data*>(content->data)->fs_cancel);
    } else if (step == 2 && content->handler == files_handler) {
      step = 3;
      auto* fd = static_cast<files_data*>(content->data);
      dir_after = fd->fs_dir[0] != nullptr ? fd->fs_dir[0] : "";
      press_on(fd->fs_cancel);
    }
  };
  std::remove("props");  // starts in the working directory
  EXPECT_EQ(dialog_open_file("Open", "txt", "props", m), nullptr);
  EXPECT_EQ(step, 3);
  EXPECT_NE(message.find("longer"), std::string::npos) << message;
  EXPECT_NE(message.find("248 bytes"), std::string::npos) << message;
  EXPECT_EQ(dir_after, here);
  EXPECT_NE(read_all("log.txt").find("files: path too long"), std::string::npos);
  rmdir(deep.c_str());
}

// A directory with more entries than the list holds: the list shows the
// beginning of the sorted directory, subdirectories first, and its last line
// says how many are left out, as does the log.
TEST_F(files_test, directory_larger_than_the_list) {
  mkdir("big", 0755);
  constexpr int FILES = 5000;
  for (int i = FILES - 1; i >= 0; --i) {
    char name[32];
    std::snprintf(name, sizeof(name), "big/f%04d.txt", i);
    touch(name);
  }
  mkdir("big/zz1", 0755);
  mkdir("big/zz2", 0755);
  const std::string here = get_current_dir();
  touch("props", std::string("/\0/\0", 4) + here + "big/" + std::string("\0\0\0\0\0", 5));
  files_data* fd = open("props");
  list_data* ld = list_get_data(fd->fs_list, m);
  const std::vector<std::string> got = items(ld);
  ASSERT_GT(got.size(), 100u);
  const int shown = static_cast<int>(got.size()) - 1;
  EXPECT_EQ(got[0], "[zz1");
  EXPECT_EQ(got[1], "[zz2");
  for (int i = 2; i < shown; ++i) {
    char name[32];
    std::snprintf(name, sizeof(name), "f%04d.txt", i - 2);
    ASSERT_EQ(got[i], name) << i;
  }
  const int hidden = FILES + 2 - shown;
  EXPECT_EQ(got.back(), "... " + std::to_string(hidden) + " more not shown");
  EXPECT_NE(read_all("log.txt").find("files: " + std::to_string(hidden) + " of 5002 entries of /" +
                                     here + "big/ not shown, the list is full"),
            std::string::npos);
  // The last line is no entry: selecting it names nothing.
  ld->selected_num = shown - 1;
  m->focus = fd->fs_list;
  key(KEY_DOWN);
  EXPECT_EQ(ld->selected_num, shown);
  EXPECT_STREQ(text_get_text(fd->fs_name_field, m), "zz1") << "the name from the start stays";
  key(KEY_ENTER);
  EXPECT_EQ(dec->visible, 1) << "Enter on the last line accepts nothing";
  remove_window(dec, m);
}
