// Small shared utilities: a packed list of short strings with a 7-bit
// attribute per item, a seedable pseudo-random generator, and decimal /
// hexadecimal number parsing.
#pragma once

#include <cstdint>

constexpr std::int32_t LIST_DATA_SIZE = 16000;                    // bytes of item text
constexpr std::int32_t LIST_ITEMS_SIZE = 16000;                   // bytes of the offset table
constexpr std::int32_t LIST_MAX_ITEMS = LIST_ITEMS_SIZE / 4 - 1;  // 3999

struct list_data {
  std::uint8_t* data;   // storage block "list items": per item attr|0x80, text, 0
  std::int32_t* items;  // storage block "list items ptrs": offsets, [items_num] = free position
  std::int32_t items_num;
  std::int32_t selected_num;  // -1 for none
  std::int32_t start_item;    // first item shown by a list control
};

void list_init(list_data* list);
void list_close(list_data* list);
void list_clear(list_data* list);
void list_reset_selection(list_data* list);
// Appends an item; an item that would not fit (text bytes or item count) is
// refused and the list is left unchanged. Returns 1 when added, 0 when refused.
std::int32_t list_add_item(const char* text, std::uint8_t attribute, list_data* list);
void list_delete_item(std::int32_t index, list_data* list);
void list_move_item_up(std::int32_t index, list_data* list);
void list_move_item_down(std::int32_t index, list_data* list);
char* list_get_item(std::int32_t index, list_data* list);         // null when out of range
std::int32_t list_get_attr(std::int32_t index, list_data* list);  // 0 when out of range
std::int32_t list_get_selected_num(list_data* list);
void list_set_selected_num(std::int32_t index, list_data* list);
// 1 when item `first` sorts after item `second`.
std::int32_t list_compare_items(std::int32_t first, std::int32_t second, list_data* list);
void list_sort(list_data* list);

// The generator: each draw steps the state (rand_step, wrapping in 32 bits)
// and gives bits 16..30 of the new state (rand_value). Code that draws many
// numbers in a loop (the fractal's dither) steps a local copy of rand_next
// with these and stores it back, so its numbers are pseudo_random()'s.
constexpr std::uint32_t RAND_MUL = 1103515245u;
constexpr std::uint32_t RAND_ADD = 12345u;
// One step of a linear congruential generator, wrapping in 32 bits.
constexpr std::uint32_t lcg_step(std::uint32_t state, std::uint32_t mul, std::uint32_t add) {
  return state * mul + add;
}
constexpr std::uint32_t rand_step(std::uint32_t state) {
  return lcg_step(state, RAND_MUL, RAND_ADD);
}
constexpr std::uint32_t rand_value(std::uint32_t state) {
  return (state >> 16) & 0x7FFF;
}
// n steps at once: state * mul + add (wrapping) is rand_step applied n times.
struct rand_jump {
  std::uint32_t mul;
  std::uint32_t add;
};
constexpr rand_jump rand_jump_of(std::uint32_t n) {
  rand_jump j{1u, 0u};
  for (std::uint32_t i = 0; i < n; i++) j = {j.mul * RAND_MUL, j.add * RAND_MUL + RAND_ADD};
  return j;
}
static_assert(rand_jump_of(4).mul * 1u + rand_jump_of(4).add ==
              rand_step(rand_step(rand_step(rand_step(1u)))));

// A second sequence, for data that only has to look random (generated
// sounds, test and benchmark pictures); its numbers are part of what those
// produce, so the constants never change.
constexpr std::uint32_t noise_step(std::uint32_t state) {
  return lcg_step(state, 1664525u, 1013904223u);
}

extern std::uint32_t rand_next;  // generator state, initially 1
void set_seed(std::uint32_t seed);
std::int32_t pseudo_random();  // 0..32767; first values after start: 16838, 5758, 10113

// Digits scanned from the last character to the first; a "-" anywhere makes
// the result negative; other characters are skipped; wraps in 32 bits.
std::int32_t string_to_int(const char* s);
std::int32_t hex_string_to_int(const char* s);
