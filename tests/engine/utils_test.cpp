/*
 * Checks the engine's helpers: the pseudo-random generator, the text list and the number parsers.
 * The list tests share a fixture that opens and closes a list around each one and reads it back in
 * display order. A list has two blocks: data holds an attribute byte, the text and a zero for each
 * item, and items holds the offset of each item plus one more for the end of the used bytes. Many
 * checks look at these offsets directly, because sorting and moving items must keep them in step
 * with the text.
 */
#include "engine/utils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/memory.h"

namespace {

struct list_fixture : testing::Test {
  list_data list{};
  void SetUp() override { list_init(&list); }
  void TearDown() override { list_close(&list); }

  std::vector<std::string> texts() {
    std::vector<std::string> out;
    // Goes through the offset table, so the result is the order shown to the user, not the order
    // of the bytes in data.
    for (std::int32_t k = 0; k < list.items_num; ++k) out.emplace_back(list_get_item(k, &list));
    return out;
  }
};

using strings = std::vector<std::string>;

}  // namespace

TEST(pseudo_random, first_values_and_seed) {
  // These are the values of a generator nobody has used yet, so nothing in the same process may
  // draw a number earlier. Seed 1 restarts the same sequence.
  EXPECT_EQ(pseudo_random(), 16838);
  EXPECT_EQ(pseudo_random(), 5758);
  EXPECT_EQ(pseudo_random(), 10113);
  set_seed(1);
  EXPECT_EQ(pseudo_random(), 16838);
}

TEST_F(list_fixture, init_blocks_and_item_layout) {
  EXPECT_STREQ(mem_get_name(list.data), "list items");
  EXPECT_STREQ(mem_get_name(list.items), "list items ptrs");
  EXPECT_EQ(mem_get_heap(list.data), 1);
  EXPECT_EQ(list.selected_num, -1);
  list_add_item("abc", 1, &list);
  // The attribute 1 is stored with the top bit set, as 0x81. With three letters and the zero the
  // item takes 5 bytes, which is also the end offset checked below. The literal is split because
  // "abc" would otherwise be read as more hex digits.
  EXPECT_EQ(std::memcmp(list.data,
                        "\x81"
                        "abc",
                        5),
            0);
  EXPECT_EQ(list.items[0], 0);
  EXPECT_EQ(list.items[1], 5);
  EXPECT_EQ(list_get_attr(0, &list), 1);
  EXPECT_EQ(list_get_item(1, &list), nullptr);
  EXPECT_EQ(list_get_item(-1, &list), nullptr);
  // An index outside the list gives 0, which is also a valid attribute.
  EXPECT_EQ(list_get_attr(7, &list), 0);
}

TEST_F(list_fixture, delete_moves_text_and_offsets) {
  list_add_item("ab", 0, &list);
  list_add_item("cde", 0, &list);
  list_add_item("f", 3, &list);
  list_delete_item(0, &list);
  EXPECT_EQ(texts(), (strings{"cde", "f"}));
  // The items take 4, 5 and 3 bytes, so the offsets were 0, 4, 9 and 12. Without the first item
  // they become 0, 5 and 8.
  EXPECT_EQ(list.items[0], 0);
  EXPECT_EQ(list.items[1], 5);
  EXPECT_EQ(list.items[2], 8);
  EXPECT_EQ(list_get_attr(1, &list), 3);
  list_delete_item(5, &list);
  list_delete_item(-1, &list);
  EXPECT_EQ(list.items_num, 2);
  // Deleting the selected last item moves the selection to the new last one.
  list_set_selected_num(1, &list);
  list_delete_item(1, &list);
  EXPECT_EQ(list.selected_num, 0);
  list_delete_item(0, &list);
  EXPECT_EQ(list.items_num, 0);
  EXPECT_EQ(list.selected_num, -1);
  list_add_item("again", 0, &list);
  // An emptied list starts again at offset 0.
  EXPECT_EQ(list.items[0], 0);
}

TEST_F(list_fixture, delete_from_the_middle_keeps_later_items) {
  list_add_item("one", 0, &list);
  list_add_item("two", 0, &list);
  list_add_item("three", 0, &list);
  // Moving swaps offsets and leaves the text in place, so the offsets are now 5, 0, 10 and 17.
  // Deleting "one" at 0 must lower those of both "two" and "three"; adjusting only later table
  // entries would miss "two".
  list_move_item_down(0, &list);  // two one three: "one" text still first in data
  list_delete_item(1, &list);     // removes "one"
  EXPECT_EQ(texts(), (strings{"two", "three"}));
  // The append shows that the end offset is right too: a wrong one would overwrite "three" or
  // leave a gap.
  list_add_item("four", 0, &list);
  EXPECT_EQ(texts(), (strings{"two", "three", "four"}));
}

TEST_F(list_fixture, sort_rule) {
  list_add_item("b", 0, &list);
  list_add_item("a", 0, &list);
  list_add_item("z", 1, &list);
  list_add_item("abc", 2, &list);
  list_add_item("ab", 2, &list);
  list_add_item("\xe0x", 2, &list);
  list_add_item("y", 2, &list);
  list.selected_num = 0;
  list_sort(&list);
  // Attribute 1 first; 0 and 2 are never reordered against each other; a
  // prefix keeps its place; bytes above 0x7F sort before ASCII.
  EXPECT_EQ(texts(), (strings{"z", "a", "b", "\xe0x", "abc", "ab", "y"}));
  // The selection is an index and does not follow its text: it was on "b" and is now on "z".
  EXPECT_EQ(list.selected_num, 0);
  // The result is 1 only when the two items stand in the wrong order.
  EXPECT_EQ(list_compare_items(0, 1, &list), 0);
  EXPECT_EQ(list_compare_items(1, 0, &list), 1);
}

TEST_F(list_fixture, move_up_and_down_carry_the_selection) {
  list_add_item("a", 0, &list);
  list_add_item("b", 0, &list);
  list_add_item("c", 0, &list);
  list_set_selected_num(2, &list);
  list_move_item_up(2, &list);
  EXPECT_EQ(texts(), (strings{"a", "c", "b"}));
  EXPECT_EQ(list.selected_num, 1);
  // The first item cannot go up nor the last one down; both calls change nothing.
  list_move_item_up(0, &list);
  list_move_item_down(2, &list);
  EXPECT_EQ(texts(), (strings{"a", "c", "b"}));
  list_move_item_down(0, &list);
  EXPECT_EQ(texts(), (strings{"c", "a", "b"}));
  EXPECT_EQ(list.selected_num, 1);  // followed only when the moved item was selected
  list_clear(&list);
  EXPECT_EQ(list.items_num, 0);
  // Clearing removes the items but keeps the selected index, so a caller who wants none must reset
  // it separately.
  EXPECT_EQ(list.selected_num, 1);
  list_reset_selection(&list);
  EXPECT_EQ(list_get_selected_num(&list), -1);
}

TEST_F(list_fixture, items_that_do_not_fit_are_refused) {
  // Text block: 160 items of 98 bytes fill 15680 bytes; one of 319 more would need 321.
  const std::string text(96, 't');
  for (int k = 0; k < 160; ++k) ASSERT_EQ(list_add_item(text.c_str(), 0, &list), 1);
  EXPECT_EQ(list_add_item(std::string(319, 'u').c_str(), 0, &list), 0);
  // An item takes its text plus 2 bytes, and 16000 - 15680 leaves 320, so 318 characters fit
  // exactly. After that even an empty text, which needs 2 bytes, is refused.
  EXPECT_EQ(list_add_item(std::string(318, 'u').c_str(), 0, &list), 1);  // exactly 16000
  EXPECT_EQ(list.items[list.items_num], 16000);
  EXPECT_EQ(list_add_item("", 0, &list), 0);
  EXPECT_EQ(list.items_num, 161);

  // Offset table: at most 3999 items.
  list_clear(&list);
  // Empty items take 2 bytes each, 7998 in all, so the table runs out long before the text block.
  // Its last entry, 3999, is needed for the end offset.
  for (int k = 0; k < 3999; ++k) ASSERT_EQ(list_add_item("", 0, &list), 1);
  EXPECT_EQ(list_add_item("", 0, &list), 0);
  EXPECT_EQ(list.items_num, 3999);
  EXPECT_EQ(list.items[3999], 7998);
}

TEST(number_parsing, decimal_and_hex) {
  // Spaces are skipped and a minus counts even behind the digits. Values past 32 bits wrap:
  // 4294967297 is 2^32 + 1 and gives 1. The smallest value is written as a subtraction because
  // 2147483648 does not fit an int.
  const std::pair<const char*, std::int32_t> dec[] = {{"42", 42},
                                                      {"-42", -42},
                                                      {"42-", -42},
                                                      {"4 2", 42},
                                                      {"abc", 0},
                                                      {"", 0},
                                                      {"2147483647", 2147483647},
                                                      {"4294967297", 1},
                                                      {"-2147483648", -2147483647 - 1}};
  for (const auto& [text, want] : dec) EXPECT_EQ(string_to_int(text), want) << text;
  EXPECT_EQ(string_to_int(nullptr), 0);
  // Both letter cases and a 0x prefix are accepted, and the sign applies to the hex value: -10 is
  // -16.
  const std::pair<const char*, std::int32_t> hex[] = {
      {"ff", 255}, {"FF", 255}, {"0x00FF", 255}, {"-10", -16}, {"7fffffff", 2147483647}, {"g", 0}};
  for (const auto& [text, want] : hex) EXPECT_EQ(hex_string_to_int(text), want) << text;
}
