/*
 * Checks the tracking allocator through its calls, its global counters and list heads, and the
 * files it leaves behind. A block on heap 0 or 1 is counted with its header in dsize or ssize,
 * linked from dstart or sstart, and announced by a marker file holding the first block's address.
 * Exact counter values are compared, so the tests need zero counters, empty lists and no old
 * marker or log files at their start. Logging shares this state, because the log's line buffer is
 * itself a dynamic block.
 */
#include "engine/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "engine/debug_log.h"
#include "tests/engine/test_files.h"

namespace {

// Reads the marker as the raw bytes of a pointer. A missing file or one of another length gives
// null, which equals no block's header address, so comparisons against a live block then fail.
const void* marker_address(const char* file) {
  const std::string bytes = read_file(file);
  const void* p = nullptr;
  if (bytes.size() == sizeof p) std::memcpy(&p, bytes.data(), sizeof p);
  return p;
}

// The caller's pointer lies MEM_HEADER_SIZE bytes behind the start of the block, while the list
// heads and marker files hold the start itself.
const void* header_address(const void* payload) {
  return static_cast<const unsigned char*>(payload) - MEM_HEADER_SIZE;
}

}  // namespace

TEST(memory, counters_and_high_water_marks) {
  void* a = mem_new(MEM_HEAP_DYNAMIC, 100, "a", 0);
  void* b = mem_new(MEM_HEAP_STORAGE, 10, "b", 0);
  void* c = mem_new(MEM_HEAP_DYNAMIC, 0, "c", 0);
  ASSERT_TRUE(a && b && c);
  // The empty block c still costs a header: 100 + 0 bytes of payload and two headers.
  EXPECT_EQ(dsize, static_cast<std::int32_t>(100 + 2 * MEM_HEADER_SIZE));
  EXPECT_EQ(ssize, static_cast<std::int32_t>(10 + MEM_HEADER_SIZE));
  EXPECT_EQ(mem_get_size(c), 0u);
  mem_free(a);
  EXPECT_EQ(dsize, static_cast<std::int32_t>(MEM_HEADER_SIZE));
  // Freeing lowers the counter but not the mark, which keeps the moment when a and c were both
  // held.
  EXPECT_EQ(max_dsize, static_cast<std::int32_t>(100 + 2 * MEM_HEADER_SIZE));
  mem_free(b);
  mem_free(c);
  EXPECT_EQ(dsize, 0);
  EXPECT_EQ(ssize, 0);
  EXPECT_EQ(max_ssize, static_cast<std::int32_t>(10 + MEM_HEADER_SIZE));
  // Heap numbers above 1 go on the storage list but are not counted.
  void* d = mem_new(5, 8, "other heap", 0);
  EXPECT_EQ(mem_get_heap(d), 5);
  EXPECT_EQ(ssize, 0);
  // With ssize still 0, the list head is what shows that the block was linked at all.
  EXPECT_EQ(sstart, header_address(d));
  mem_free(d);
  EXPECT_EQ(sstart, nullptr);
}

TEST(memory, names_headers_and_alignment) {
  void* a = mem_new(MEM_HEAP_STORAGE, 3, "a name longer than fifteen", 0);
  void* b = mem_new(MEM_HEAP_DYNAMIC, 1, "list items ptrs", 0);
  // A name is cut to 15 characters. The name of b has exactly 15 and survives whole.
  EXPECT_STREQ(mem_get_name(a), "a name longer t");
  EXPECT_STREQ(mem_get_name(b), "list items ptrs");
  EXPECT_EQ(mem_get_heap(a), 1);
  EXPECT_EQ(mem_get_heap(b), 0);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % 16, 0u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) % 16, 0u);
  // The getters accept null. The 0 from mem_get_heap is also the number of the dynamic heap, so it
  // cannot tell null from a dynamic block.
  EXPECT_EQ(mem_get_size(nullptr), 0u);
  EXPECT_EQ(mem_get_heap(nullptr), 0);
  EXPECT_EQ(mem_get_name(nullptr), nullptr);
  mem_free(nullptr);
  mem_free(a);
  mem_free(b);
}

TEST(memory, marker_files_follow_the_first_block) {
  EXPECT_FALSE(file_exists("mem_dynamic"));
  void* a = mem_new(MEM_HEAP_DYNAMIC, 4, "a", 0);
  void* b = mem_new(MEM_HEAP_DYNAMIC, 4, "b", 0);
  void* c = mem_new(MEM_HEAP_DYNAMIC, 4, "c", 0);
  // Blocks are appended, so b and c leave the marker on a, the oldest one.
  EXPECT_EQ(marker_address("mem_dynamic"), header_address(a));
  EXPECT_FALSE(file_exists("mem_storage"));
  mem_free(b);  // middle: unchanged
  EXPECT_EQ(marker_address("mem_dynamic"), header_address(a));
  mem_free(a);  // first of several: rewritten
  EXPECT_EQ(marker_address("mem_dynamic"), header_address(c));
  mem_free(c);  // only block: deleted
  EXPECT_FALSE(file_exists("mem_dynamic"));
  EXPECT_EQ(dstart, nullptr);
  EXPECT_EQ(prev_dblock, nullptr);

  void* s = mem_new(MEM_HEAP_STORAGE, 4, "s", 0);
  EXPECT_EQ(marker_address("mem_storage"), header_address(s));
  // Releasing everything must delete the marker just as freeing the last block by hand does.
  mem_free_all();
  EXPECT_FALSE(file_exists("mem_storage"));
}

TEST(memory, resize_keeps_contents_and_counts_the_difference) {
  auto* p = static_cast<unsigned char*>(mem_new(MEM_HEAP_STORAGE, 4, "orig", 0));
  std::memcpy(p, "\x01\x02\x03\x04", 4);
  const std::int32_t before = ssize;
  auto* q = static_cast<unsigned char*>(mem_resize(p, 8));
  ASSERT_NE(q, nullptr);
  // The four old bytes are copied and the four added ones read as zero.
  EXPECT_EQ(std::memcmp(q, "\x01\x02\x03\x04\0\0\0\0", 8), 0);
  EXPECT_STREQ(mem_get_name(q), "resized block");
  EXPECT_EQ(mem_get_heap(q), 1);
  EXPECT_EQ(ssize - before, 4);
  // The old and the new block are held together during the copy, so the peak is the old total plus
  // a whole new block, although the counter ends only 4 higher.
  EXPECT_EQ(max_ssize, before + static_cast<std::int32_t>(8 + MEM_HEADER_SIZE));
  // Shrinking copies only what fits, here the first two bytes.
  auto* r = static_cast<unsigned char*>(mem_resize(q, 2));
  EXPECT_EQ(mem_get_size(r), 2u);
  EXPECT_EQ(r[0], 1);
  EXPECT_EQ(r[1], 2);
  mem_free(r);

  // Resizing null is a plain allocation on the dynamic heap, under a name of its own.
  void* fresh = mem_resize(nullptr, 5);
  EXPECT_STREQ(mem_get_name(fresh), "mem_resize");
  EXPECT_EQ(mem_get_heap(fresh), 0);
  EXPECT_EQ(mem_get_size(fresh), 5u);
  mem_free(fresh);
}

TEST(memory, refused_allocation_is_logged_and_nothing_is_linked) {
  dprint("start\n");  // the log's own buffer exists before the failure
  void* old = mem_new(MEM_HEAP_DYNAMIC, 16, "old", 0);
  const std::int32_t before = dsize;
  // A countdown of 1 refuses the next allocation, which is the one inside mem_resize.
  mem_refuse_countdown = 1;
  EXPECT_EQ(mem_resize(old, 32), nullptr);  // the old block is released
  // The old block's payload and header have left the counter even though the resize failed. The
  // pointer old is dead from here on and must not be freed again.
  EXPECT_EQ(dsize, before - static_cast<std::int32_t>(16 + MEM_HEADER_SIZE));
  // A block beyond the signed 32-bit counters is refused as well.
  EXPECT_EQ(mem_new(MEM_HEAP_STORAGE, 0xFFFFFFF0u, "huge", 0), nullptr);
  EXPECT_EQ(ssize, 0);
  const std::string log = read_file("log.txt");
  // The logged size includes the header, and the name logged with it is that of the new block, not
  // "old".
  const std::string size_line = "MEM ALLOC ERROR " + std::to_string(32 + MEM_HEADER_SIZE) + "\n";
  EXPECT_NE(log.find(size_line), std::string::npos) << log;
  EXPECT_NE(log.find(": resized block\n"), std::string::npos) << log;
  EXPECT_NE(log.find(": huge\n"), std::string::npos) << log;
}

TEST(memory, refused_sizes_are_logged_in_full) {
  // The last size would fit a signed 32-bit counter alone; its header pushes it past the limit.
  const std::uint32_t sizes[] = {0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu};
  for (std::uint32_t size : sizes) {
    EXPECT_EQ(mem_new(MEM_HEAP_DYNAMIC, size, "big", 0), nullptr);
    // The sum is made in 64 bits. In 32 bits 0xFFFFFFFF plus the header would wrap to
    // MEM_HEADER_SIZE - 1, and the log would show a tiny request.
    const std::string line =
        ": MEM ALLOC ERROR " + std::to_string(std::uint64_t{size} + MEM_HEADER_SIZE) + "\n";
    EXPECT_NE(read_file("log.txt").find(line), std::string::npos) << line;
  }
}

// Two blocks that together pass INT32_MAX: the second is refused, so neither
// the counter nor its high-water mark wraps. The counter is set up near its
// limit instead of holding gigabytes.
TEST(memory, counters_never_pass_int32_max) {
  dprint("start\n");  // the log's own buffer exists before the counter is full
  for (std::uint32_t heap : {MEM_HEAP_DYNAMIC, MEM_HEAP_STORAGE}) {
    // References let the same steps run on either heap's counter and mark.
    std::int32_t& counter = heap == MEM_HEAP_DYNAMIC ? dsize : ssize;
    std::int32_t& mark = heap == MEM_HEAP_DYNAMIC ? max_dsize : max_ssize;
    // Leaves room for exactly one block of 100 bytes and its header: held + 100 + MEM_HEADER_SIZE
    // is INT32_MAX.
    const std::int32_t held = INT32_MAX - 100 - static_cast<std::int32_t>(MEM_HEADER_SIZE);
    counter = held;
    void* fits = mem_new(heap, 100, "fits", 0);  // exactly up to INT32_MAX
    ASSERT_NE(fits, nullptr);
    EXPECT_EQ(counter, INT32_MAX);
    EXPECT_EQ(mark, INT32_MAX);
    EXPECT_EQ(mem_new(heap, 1, "one more", 0), nullptr);
    EXPECT_EQ(counter, INT32_MAX);
    EXPECT_EQ(mark, INT32_MAX);
    mem_free(fits);
    EXPECT_EQ(counter, held);
    // The held amount belongs to no real block, so no mem_free would ever take it off; it has to
    // be cleared by hand before the next heap's turn.
    counter = 0;
    mark = 0;
  }
  const std::string log = read_file("log.txt");
  EXPECT_NE(log.find(": MEM ALLOC ERROR " + std::to_string(1 + MEM_HEADER_SIZE) + "\n"),
            std::string::npos)
      << log;
}

TEST(memory, free_all_reports_storage_then_dynamic_oldest_first) {
  mem_new(MEM_HEAP_DYNAMIC, 7, "dyn one", 0);
  mem_new(MEM_HEAP_STORAGE, 9, "stor one", 0);
  mem_new(MEM_HEAP_DYNAMIC, 3, "dyn two", 0);
  debug_close();
  // Copied before the cleanup, so the expected text rests on the marks these three blocks reached
  // and not on anything the cleanup changes.
  const std::int32_t max_d = max_dsize, max_s = max_ssize;
  mem_free_all();
  // Sizes are printed without the header. The storage block comes first although it was allocated
  // between the two dynamic ones.
  const std::string expected =
      "0: MEMORY CLEANUP (STORAGE)\n1: FREE 9 stor one\n2: MEMORY CLEANUP (DYNAMIC)\n"
      "3: FREE 7 dyn one\n4: FREE 3 dyn two\n5: Max dynamic memory used: " +
      std::to_string(max_d) + "\n6: Max storage memory used: " + std::to_string(max_s) + "\n";
  EXPECT_EQ(read_file("log.txt"), expected);
  EXPECT_EQ(sstart, nullptr);
  EXPECT_EQ(dstart, nullptr);
  EXPECT_FALSE(file_exists("mem_dynamic"));
}

TEST(memory, free_all_with_nothing_held_logs_only_the_marks) {
  mem_free_all();
  // Empty heaps get no cleanup heading.
  EXPECT_EQ(read_file("log.txt"), "0: Max dynamic memory used: 0\n1: Max storage memory used: 0\n");
}

TEST(memory, free_all_releases_an_open_log_buffer_first) {
  dprint("x\n");  // the line buffer is now a dynamic block
  mem_free_all();
  dprint("after\n");
  const std::string log = read_file("log.txt");
  // The only block held was the log's buffer. A heading here would mean that it was still linked
  // when the dynamic list was walked.
  EXPECT_EQ(log.find("MEMORY CLEANUP"), std::string::npos) << log;
  // Line numbers run on across the cleanup: x is 0, the two marks are 1 and 2, so this is 3.
  EXPECT_NE(log.find("3: after\n"), std::string::npos) << log;
}

TEST(memory, byte_and_string_operations) {
  struct cmp_case {
    const char* a;
    const char* b;
    std::uint32_t n;
    std::int32_t want;
  };
  // Bytes compare as unsigned, so 0x80 is above 0x7F. The result is exactly -1, 0 or 1, and a zero
  // length or a null on either side counts as equal.
  const cmp_case cases[] = {{"abc", "abc", 3, 0},   {"abc", "abd", 3, -1}, {"abd", "abc", 3, 1},
                            {"\x80", "\x7f", 1, 1}, {"abc", "xyz", 0, 0},  {nullptr, "a", 1, 0},
                            {"a", nullptr, 1, 0}};
  for (const cmp_case& c : cases) EXPECT_EQ(mem_cmp(c.a, c.b, c.n), c.want) << (c.a ? c.a : "null");

  char buf[16] = "ab";
  mem_strcat(buf, "cd");
  mem_strcat(buf, nullptr);
  mem_strcat(nullptr, "x");
  EXPECT_STREQ(buf, "abcd");
  EXPECT_EQ(mem_strlen(buf), 4);
  EXPECT_EQ(mem_strlen(nullptr), 0);
  EXPECT_LT(mem_strcmp("a", "b"), 0);
  // The count comes before the value, the reverse of memset. Three bytes change, so the d and the
  // terminating zero stay.
  mem_set(buf, 3, 'z');
  mem_set(nullptr, 3, 'z');
  EXPECT_STREQ(buf, "zzzd");
  mem_copy(buf, "12", 2);
  mem_copy(buf, nullptr, 2);
  EXPECT_STREQ(buf, "12zd");

  set_block_value(buf, 5, -2);
  EXPECT_EQ(get_block_value(buf, 5), -2);

  char* dup = mem_strdup("hello");
  EXPECT_STREQ(dup, "hello");
  EXPECT_STREQ(mem_get_name(dup), "mem_strdup");
  // Duplicating null gives an empty string in a block of one byte, which the caller must free like
  // any other.
  char* empty = mem_strdup(nullptr);
  EXPECT_EQ(mem_get_size(empty), 1u);
  EXPECT_STREQ(empty, "");
  mem_free(dup);
  mem_free(empty);
}
