/*
 * Checks the file layer on real files in the working directory: directory searches with an
 * extension mask, strings and numbers saved to files, file sizes, and the disk and directory
 * names. A search keeps its state in a find_struct that goes through find_first, find_next and
 * find_close in that order. Saved strings are addressed by a path and a slot number, which becomes
 * a letter at the end of the file name, and current_filename shows the name last built. The tests
 * create their folders and files with fixed relative names, so they need an empty directory.
 */
#include "engine/tarnix_fs.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/engine/test_files.h"

TEST(tarnix_fs, mask_matching) {
  find_struct search{};
  search.mask = "jpg/bmp";
  // The extension after the last dot is looked up anywhere in the mask, ignoring case. That is why
  // "x.pg" passes: "pg" is part of "jpg". An empty extension or none at all does not match.
  const std::pair<const char*, std::int32_t> cases[] = {
      {"a.JPG", 1},  {"b.bmp", 1},   {"c.png", 0}, {"nodot", 0}, {"x.pg", 1},      {"y.", 0},
      {"z.jpgx", 0}, {"a.b.bmp", 1}, {"jpg", 0},   {".bmp", 1},  {"photo.Bmp", 1}, {"q.tif", 0}};
  for (const auto& [name, want] : cases) EXPECT_EQ(check_file(name, &search), want) << name;
  // An empty mask matches no file, whereas a null mask matches all of them.
  search.mask = "";
  EXPECT_EQ(check_file("a.jpg", &search), 0);
  search.mask = nullptr;
  EXPECT_EQ(check_file("anything", &search), 1);
}

TEST(tarnix_fs, directory_search_returns_subdirectories_and_matching_files) {
  ASSERT_EQ(mkdir("d", 0755), 0);
  ASSERT_EQ(mkdir("d/sub.png", 0755), 0);  // a directory passes whatever its name
  for (const char* f : {"d/a.JPG", "d/b.bmp", "d/c.png", "d/readme", "d/.hidden"})
    write_file(f, "x");
  find_struct search{};
  search.start_dir = "d/";
  search.mask = "jpg/bmp";
  // A map, because the order in which a directory lists its entries is not fixed.
  std::map<std::string, int> found;
  for (std::int32_t r = find_first(&search); r == 1; r = find_next(&search))
    found[search.name] = search.type;
  find_close(&search);
  // Only the two files that match the mask have type 0; c.png and readme are filtered out. The
  // file .hidden is expected with type 1, like the directories.
  const std::map<std::string, int> want = {{".", 1},     {"..", 1},    {".hidden", 1},
                                           {"a.JPG", 0}, {"b.bmp", 0}, {"sub.png", 1}};
  EXPECT_EQ(found, want);
  EXPECT_STREQ(search.path, "d/");

  search.start_dir = "";
  search.mask = "bmp";
  // Succeeds even without a bmp file, since directories such as "." pass every mask.
  ASSERT_EQ(find_first(&search), 1);
  EXPECT_STREQ(search.path, "./");
  find_close(&search);

  search.start_dir = "missing/";
  // After a failed start, find_next must report the end and find_close must still be callable.
  EXPECT_EQ(find_first(&search), 0);
  EXPECT_EQ(find_next(&search), 0);
  find_close(&search);
}

TEST(tarnix_fs, saved_string_layout_and_round_trip) {
  ASSERT_EQ(mkdir("data", 0755), 0);
  // The slot letter follows the path.
  save_string("abc", 2, "data/prop_");
  // The file holds a two-byte magic number, a two-byte length with the low byte first, and the
  // text. The length 4 counts the terminating zero of "abc", which makes 8 bytes in all.
  EXPECT_EQ(read_file("data/prop_c"), std::string("\x2c\x00\x04\x00"
                                                  "abc\0",
                                                  8));
  EXPECT_STREQ(current_filename, "data/prop_c");
  char buf[16] = "untouched";
  EXPECT_EQ(load_string(buf, 2, "data/prop_"), 0);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(load_string(buf, 1, "data/prop_"), -1);  // another slot, another file
  EXPECT_EQ(load_string(buf, 3, "data/prop_"), -1);

  // A file holding more than the caller's buffer is cut to fit.
  save_string("0123456789abcdef", 0, "data/prop_");
  char small[8];
  // Eight bytes of buffer take seven characters and the terminating zero.
  EXPECT_EQ(load_string(small, 0, "data/prop_", sizeof small), 0);
  EXPECT_STREQ(small, "0123456");
  // A file shorter than its header says reads what is there.
  write_file("data/prop_b", std::string("\x2c\x00\x40\x00"
                                        "hi",
                                        6));
  // The header announces 0x40 = 64 bytes but only two follow; the result is still terminated
  // behind them.
  EXPECT_EQ(load_string(buf, 1, "data/prop_"), 0);
  EXPECT_STREQ(buf, "hi");
  // Another magic number leaves the buffer untouched.
  write_file("data/prop_d", std::string("\x2d\x00\x02\x00"
                                        "q\0",
                                        6));
  // The result is 0 although nothing was loaded, so 0 does not prove that the buffer was filled.
  // The "hi" is left from slot 1.
  EXPECT_EQ(load_string(buf, 3, "data/prop_"), 0);
  EXPECT_STREQ(buf, "hi");
}

TEST(tarnix_fs, saved_string_file_names) {
  struct name_case {
    std::string path;
    std::uint8_t slot;
    std::string file;  // empty: the path is refused
  };
  // 510 characters (two directories of 250 and a file of 8): with the slot
  // letter and its zero byte the name fills the 512-byte buffer exactly.
  const std::string dir1(250, 'd'), dir2 = dir1 + "/" + std::string(250, 'e');
  ASSERT_EQ(mkdir(dir1.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir2.c_str(), 0755), 0);
  // 250 + 1 + 250 characters of directories, then a slash and eight letters: 510.
  const std::string longest = dir2 + "/ffffffff";
  ASSERT_EQ(longest.size(), 510u);
  // Slot 0 gives the letter a and slot 25 gives z. One character more than the longest path would
  // need 513 bytes, so that row is refused.
  const name_case cases[] = {
      {"s", 0, "sa"},         {"keep_", 1, "keep_b"}, {"", 2, "c"}, {longest, 25, longest + "z"},
      {longest + "f", 0, ""},
  };
  for (const name_case& c : cases) {
    save_string("v", c.slot, c.path.c_str());
    char buf[8] = "none";
    const std::int32_t r = load_string(buf, c.slot, c.path.c_str());
    if (c.file.empty()) {
      EXPECT_EQ(r, -1) << c.path.size();
      continue;
    }
    EXPECT_EQ(r, 0) << c.path.size();
    EXPECT_STREQ(buf, "v");
    EXPECT_EQ(std::string(current_filename), c.file);
    EXPECT_TRUE(file_exists(c.file.c_str()));
  }
}

TEST(tarnix_fs, saved_values_and_sizes) {
  // A missing file reads as -1, the same as a saved -1.
  EXPECT_EQ(load_long("value"), -1);
  save_long(-5, "value");
  // Four bytes in two's complement, lowest byte first.
  EXPECT_EQ(read_file("value"), std::string("\xfb\xff\xff\xff", 4));
  EXPECT_EQ(load_long("value"), -5);
  save_long(0x01020304, "value");
  EXPECT_EQ(load_long("value"), 0x01020304);
  EXPECT_EQ(file_size("value"), 4);
  EXPECT_EQ(file_size("missing"), 0);
  // A folder named like a picture is no readable file.
  ASSERT_EQ(mkdir("back03.j2k", 0755), 0);
  EXPECT_EQ(file_size("back03.j2k"), 0);
  EXPECT_EQ(file_size("."), 0);
}

TEST(tarnix_fs, disks_and_current_directory) {
  get_disks();
  EXPECT_EQ(disks, 1);
  EXPECT_STREQ(get_disk_name(0), "/");
  EXPECT_EQ(get_current_disk(), 0);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The leading slash is dropped and one is added at the end, so /a/b becomes a/b/. The root is
  // the exception and stays a single slash.
  EXPECT_EQ(std::string(get_current_dir()), std::string(cwd + 1) + "/");
  ASSERT_EQ(chdir("/"), 0);
  EXPECT_STREQ(get_current_dir(), "/");
  // The working directory belongs to the whole process, so it has to be put back.
  ASSERT_EQ(chdir(cwd), 0);
}
