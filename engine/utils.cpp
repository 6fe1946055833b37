// Packed string list, pseudo-random numbers and number parsing.
#include "engine/utils.h"

#include <cstring>

#include "engine/memory.h"

// Keeps short strings in one byte block with a table of offsets beside it, draws pseudo-random
// numbers from one global state, and parses numbers from their last digit back. A list must go
// through list_init before use and list_close at the end. Adding writes at the free position held
// in the entry after the last item; deleting closes the gap in the bytes and corrects the offsets.
// Moving and sorting only exchange offsets, so the text stays where it was written.
std::uint32_t rand_next = 1;

namespace {

bool valid_index(std::int32_t index, const list_data* list) {
  return list != nullptr && list->items != nullptr && index >= 0 && index < list->items_num;
}

void swap_entries(std::int32_t a, std::int32_t b, list_data* list) {
  const std::int32_t t = list->items[a];
  list->items[a] = list->items[b];
  list->items[b] = t;
}

}  // namespace

void list_init(list_data* list) {
  list->data =
      static_cast<std::uint8_t*>(mem_new(MEM_HEAP_STORAGE, LIST_DATA_SIZE, "list items", 0));
  list->items =
      static_cast<std::int32_t*>(mem_new(MEM_HEAP_STORAGE, LIST_ITEMS_SIZE, "list items ptrs", 0));
  list->items_num = 0;
  list->start_item = 0;
  list->selected_num = -1;
}

void list_close(list_data* list) {
  if (list->data != nullptr) mem_free(list->data);
  if (list->items != nullptr) mem_free(list->items);
  // With null pointers list_add_item and valid_index refuse later calls, and a second list_close
  // frees nothing.
  list->data = nullptr;
  list->items = nullptr;
}

void list_clear(list_data* list) {
  list->items_num = 0;
  list->start_item = 0;
}

void list_reset_selection(list_data* list) {
  list->selected_num = -1;
}

std::int32_t list_add_item(const char* text, std::uint8_t attribute, list_data* list) {
  if (list == nullptr || list->data == nullptr || list->items == nullptr || text == nullptr)
    return 0;
  if (list->items_num < 0 || list->items_num >= LIST_MAX_ITEMS) return 0;
  // list_clear resets only the count, so the first item added after it must set the free position
  // back to 0.
  if (list->items_num == 0) list->items[0] = 0;
  const std::int32_t at = list->items[list->items_num];
  const std::size_t len = std::strlen(text);
  // Attribute byte, text and terminator must fit into the text block.
  if (at < 0 || static_cast<std::size_t>(at) + len + 2 > static_cast<std::size_t>(LIST_DATA_SIZE))
    return 0;
  mem_off();
  // Bit 7 keeps the attribute byte from being zero. list_delete_item needs this, as it measures
  // attribute and text together as one zero-terminated string.
  list->data[at] = static_cast<std::uint8_t>(attribute | 0x80);
  std::memcpy(list->data + at + 1, text, len + 1);
  ++list->items_num;
  // "ab" at offset 0 takes attribute, two letters and a zero, so the next free position is 4.
  list->items[list->items_num] = at + static_cast<std::int32_t>(len) + 2;
  mem_on();
  return 1;
}

void list_delete_item(std::int32_t index, list_data* list) {
  if (!valid_index(index, list) || list->data == nullptr) return;
  mem_off();
  const std::int32_t o = list->items[index];
  const std::int32_t n = static_cast<std::int32_t>(strnlen(
      reinterpret_cast<const char*>(list->data + o), static_cast<std::size_t>(LIST_DATA_SIZE - o)));
  // For "ab" n is 3, attribute included, and the terminator makes the gap 4, the same length
  // list_add_item advanced by.
  const std::int32_t gap = n + 1;
  if (o + gap < LIST_DATA_SIZE) {
    std::memmove(list->data + o, list->data + o + gap,
                 static_cast<std::size_t>(LIST_DATA_SIZE - o - gap));
  }
  // Offsets are compared by value, since after a move or sort an earlier index can point to later
  // text. The loop includes the entry at items_num, so the free position moves back too.
  for (std::int32_t k = 0; k <= list->items_num; ++k) {
    if (list->items[k] > o) list->items[k] -= gap;
  }
  // The last copy brings the free position down one entry, where the reduced count will look for
  // it.
  for (std::int32_t k = index; k < list->items_num; ++k) list->items[k] = list->items[k + 1];
  if (list->items_num > 0) --list->items_num;
  if (list->selected_num >= list->items_num) list->selected_num = list->items_num - 1;
  mem_on();
}

void list_move_item_up(std::int32_t index, list_data* list) {
  if (!valid_index(index, list) || index == 0) return;
  mem_off();
  swap_entries(index - 1, index, list);
  if (list->selected_num == index) list->selected_num = index - 1;
  mem_on();
}

void list_move_item_down(std::int32_t index, list_data* list) {
  if (!valid_index(index, list) || index >= list->items_num - 1) return;
  mem_off();
  swap_entries(index, index + 1, list);
  if (list->selected_num == index) list->selected_num = index + 1;
  mem_on();
}

char* list_get_item(std::int32_t index, list_data* list) {
  if (!valid_index(index, list) || list->data == nullptr) return nullptr;
  return reinterpret_cast<char*>(list->data + list->items[index] + 1);
}

std::int32_t list_get_attr(std::int32_t index, list_data* list) {
  if (!valid_index(index, list) || list->data == nullptr) return 0;
  return list->data[list->items[index]] & 0x7F;
}

std::int32_t list_get_selected_num(list_data* list) {
  return list->selected_num;
}

void list_set_selected_num(std::int32_t index, list_data* list) {
  list->selected_num = index;
}

std::int32_t list_compare_items(std::int32_t first, std::int32_t second, list_data* list) {
  if (!valid_index(first, list) || !valid_index(second, list) || list->data == nullptr) return 0;
  const std::int32_t attr_a = list_get_attr(first, list);
  const std::int32_t attr_b = list_get_attr(second, list);
  // Items with attribute 1 go before the others; two different attributes that are both not 1
  // count as already in order.
  if (attr_a != attr_b) return attr_b == 1 ? 1 : 0;
  const char* a = list_get_item(first, list);
  const char* b = list_get_item(second, list);
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    // Signed comparison puts bytes from 128 up before ASCII: 0xE0 counts as -32.
    const auto ca = static_cast<std::int8_t>(*a);
    const auto cb = static_cast<std::int8_t>(*b);
    if (ca != cb) return ca > cb ? 1 : 0;
  }
  return 0;
}

void list_sort(list_data* list) {
  if (list == nullptr || list->items == nullptr) return;
  mem_off();
  bool swapped = true;
  while (swapped) {
    swapped = false;
    for (std::int32_t k = 0; k + 1 < list->items_num; ++k) {
      // Only a strict "after" swaps, so equal neighbours keep their order and a pass without swaps
      // ends the loop.
      if (list_compare_items(k, k + 1, list) != 0) {
        swap_entries(k, k + 1, list);
        swapped = true;
      }
    }
  }
  mem_on();
}

void set_seed(std::uint32_t seed) {
  rand_next = seed;
}

std::int32_t pseudo_random() {
  // From state 1 the step gives 1103527590, whose bits 16 to 30 are 16838.
  rand_next = rand_step(rand_next);
  return static_cast<std::int32_t>(rand_value(rand_next));
}

namespace {

std::int32_t digit_value(char c, std::uint32_t base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// For "-12" in base 10 it adds 2 * 1, then 1 * 10, then meets the sign and returns -12. A skipped
// character does not advance the place, so "1,000" gives 1000.
std::int32_t parse_backwards(const char* s, std::uint32_t base) {
  if (s == nullptr) return 0;
  std::uint32_t result = 0;
  std::uint32_t place = 1;
  bool negative = false;
  for (std::size_t i = std::strlen(s); i-- > 0;) {
    if (s[i] == '-') {
      negative = true;
      continue;
    }
    const std::int32_t d = digit_value(s[i], base);
    if (d < 0) continue;
    result += static_cast<std::uint32_t>(d) * place;
    place *= base;
  }
  return static_cast<std::int32_t>(negative ? 0u - result : result);
}

}  // namespace

std::int32_t string_to_int(const char* s) {
  return parse_backwards(s, 10);
}
std::int32_t hex_string_to_int(const char* s) {
  return parse_backwards(s, 16);
}
