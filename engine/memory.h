// Memory manager: every block the engine and the application take from the
// system carries a small header (size, heap, name) and sits on one of two
// doubly linked lists, one per heap. Counters and high-water marks per heap,
// marker files "mem_dynamic" / "mem_storage" while a heap holds blocks, and a
// leak report at exit (mem_free_all). Single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::uint32_t MEM_HEAP_DYNAMIC = 0;
constexpr std::uint32_t MEM_HEAP_STORAGE = 1;

// Header placed directly in front of every payload. 32 bytes with 4-byte
// pointers; on 64-bit builds the record is padded to 48 bytes so that the
// payload keeps the 16-byte alignment of the platform allocator.
struct alignas(16) mem_block_header {
  mem_block_header* prev;  // previous block on the same list, null for the first
  mem_block_header* next;  // next block on the same list, null for the last
  std::uint32_t size;      // payload size as requested
  std::int32_t heap_tag;   // heap number + 123456
  char name[16];           // at most 15 characters and a zero byte
};

constexpr std::uint32_t MEM_HEADER_SIZE = sizeof(mem_block_header);
constexpr std::int32_t MEM_HEAP_TAG_BASE = 123456;

static_assert(offsetof(mem_block_header, prev) == 0);
static_assert(offsetof(mem_block_header, next) == sizeof(void*));
static_assert(offsetof(mem_block_header, size) == 2 * sizeof(void*));
static_assert(offsetof(mem_block_header, heap_tag) == 2 * sizeof(void*) + 4);
static_assert(offsetof(mem_block_header, name) == 2 * sizeof(void*) + 8);
static_assert(sizeof(mem_block_header) == (sizeof(void*) == 4 ? 32 : 48));
static_assert(sizeof(mem_block_header) % 16 == 0);

// Manager state (process-wide). Lists: first / last block per heap.
extern mem_block_header* sstart;
extern mem_block_header* prev_sblock;
extern mem_block_header* dstart;
extern mem_block_header* prev_dblock;
// Bytes held per heap (payload + header) and their high-water marks.
extern std::int32_t dsize;
extern std::int32_t ssize;
extern std::int32_t max_dsize;
extern std::int32_t max_ssize;

// Fault injection for tests: while positive it counts down at every mem_new,
// and the allocation that brings it to 0 is refused as if the system had.
extern std::int32_t mem_refuse_countdown;

// Allocates `size` payload bytes (not cleared) on `heap` (0 dynamic, any other
// number storage; only 0 and 1 are counted). `name` must not be null.
// Returns null after logging "MEM ALLOC ERROR <block size>" (in full) and the
// name; a block that would carry its heap's counter past INT32_MAX is refused.
void* mem_new(std::uint32_t heap, std::uint32_t size, const char* name, std::uint32_t reserved);
// Unlinks and releases a block; null is ignored.
void mem_free(void* p);
// Moves the contents into a new block "resized block" of new_size bytes on the
// same heap (growth cleared) and releases the old one; null gives a fresh
// dynamic block "mem_resize". Returns null when the new block was refused
// (the old contents are then gone).
void* mem_resize(void* p, std::int32_t new_size);
// Releases every block of both lists, logging each one, then the two
// high-water marks; deletes both marker files.
void mem_free_all();

std::uint32_t mem_get_size(const void* p);  // 0 for null
std::int32_t mem_get_heap(const void* p);   // 0 for null
const char* mem_get_name(const void* p);    // null for null

// 32-bit word at address + byte offset.
std::int32_t get_block_value(const void* address, std::int32_t offset);
void set_block_value(void* address, std::int32_t offset, std::int32_t value);

// Hooks around writes into storage blocks and mode hooks; they do nothing here.
void mem_off();
void mem_on();
void mem_palm_normal_mode();
void mem_palm_our_mode();

// Null-tolerant byte and string operations.
void mem_set(void* address, std::uint32_t length, std::uint8_t value);
void mem_copy(void* destination, const void* source, std::uint32_t length);
std::int32_t mem_cmp(const void* first, const void* second, std::uint32_t length);  // -1, 0, 1
void mem_strcat(char* destination, const char* source);
std::int32_t mem_strcmp(const char* first, const char* second);  // neither may be null
std::int32_t mem_strlen(const char* s);                          // 0 for null
char* mem_strdup(const char* s);  // dynamic block "mem_strdup"; null gives ""
