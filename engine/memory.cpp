// Memory manager: named blocks on two lists with counters and marker files.
#include "engine/memory.h"

#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/debug_log.h"
#include "engine/wrapping.h"

// Hands out memory in blocks with a header in front, so a payload pointer alone is enough to find
// a block's size, heap tag and list neighbours. Allocation appends the block to its heap's list
// and raises that heap's counter; release undoes both, and resizing is built from those two steps.
// The globals below are shared by these paths without locking. Shutdown walks both lists to report
// and free whatever is left, after which no earlier payload pointer may be used.
mem_block_header* sstart = nullptr;
mem_block_header* prev_sblock = nullptr;
mem_block_header* dstart = nullptr;
mem_block_header* prev_dblock = nullptr;
std::int32_t dsize = 0;
std::int32_t ssize = 0;
std::int32_t max_dsize = 0;
std::int32_t max_ssize = 0;
std::int32_t mem_refuse_countdown = 0;

namespace {

constexpr const char* DYNAMIC_MARKER = "mem_dynamic";
constexpr const char* STORAGE_MARKER = "mem_storage";
// Counters are signed 32-bit, so no single block may exceed that range.
constexpr std::uint64_t MAX_BLOCK_SIZE = INT32_MAX;

// Steps back over the header, so `p` must be exactly a pointer that mem_new returned; a pointer
// into the middle of a payload would yield a bogus header. The const_cast lets the read-only
// getters share it with mem_free.
mem_block_header* header_of(const void* p) {
  return reinterpret_cast<mem_block_header*>(
      const_cast<unsigned char*>(static_cast<const unsigned char*>(p)) - MEM_HEADER_SIZE);
}

void* payload_of(mem_block_header* h) {
  return reinterpret_cast<unsigned char*>(h) + MEM_HEADER_SIZE;
}

// The marker file holds the raw address of the list's first block.
void write_marker(const char* file, const mem_block_header* first) {
  std::FILE* f = std::fopen(file, "wb");
  if (f == nullptr) return;
  std::fwrite(&first, sizeof first, 1, f);
  std::fclose(f);
}

// True when the heap's counter can take `block_size` more bytes without
// passing INT32_MAX; only the two counted heaps have a limit.
bool counter_has_room(std::uint32_t heap, std::uint64_t block_size) {
  std::int32_t held;
  if (heap == MEM_HEAP_DYNAMIC) {
    held = dsize;
  } else if (heap == MEM_HEAP_STORAGE) {
    held = ssize;
  } else {
    return true;
  }
  const std::uint64_t now = held > 0 ? static_cast<std::uint64_t>(held) : 0;
  return now + block_size <= MAX_BLOCK_SIZE;
}

}  // namespace

void* mem_new(std::uint32_t heap, std::uint32_t size, const char* name, std::uint32_t reserved) {
  (void)reserved;
  const std::uint64_t block_size = std::uint64_t{size} + MEM_HEADER_SIZE;
  // A block that would carry its heap's counter past INT32_MAX is refused, so
  // the counters and their high-water marks never wrap.
  bool refuse = block_size > MAX_BLOCK_SIZE || !counter_has_room(heap, block_size);
  // The first test stops the countdown at 0, so one setting refuses one call: 1 refuses the next
  // mem_new, 3 the third from now. Calls already refused for their size count too.
  if (mem_refuse_countdown > 0 && --mem_refuse_countdown == 0) refuse = true;
  void* raw = refuse ? nullptr : std::malloc(block_size);
  // Nothing has been linked or counted yet, so a refused request leaves lists and counters as they
  // were.
  if (raw == nullptr) {
    // The size may pass the 32 bits of "%d": written out in full here.
    char text[24];
    *std::to_chars(text, text + sizeof text - 1, block_size).ptr = '\0';
    dprint("%s%s\n", "MEM ALLOC ERROR ", text);
    dprint("%s\n", name);
    return nullptr;
  }
  auto* h = static_cast<mem_block_header*>(raw);
  const bool dynamic = heap == MEM_HEAP_DYNAMIC;
  // References to the list ends, so the assignments below change the globals themselves. Every
  // heap number other than dynamic shares the storage list.
  mem_block_header*& first = dynamic ? dstart : sstart;
  mem_block_header*& last = dynamic ? prev_dblock : prev_sblock;

  h->prev = last;
  h->next = nullptr;
  if (last != nullptr) {
    last->next = h;
    last = h;
  } else {
    // Only an empty list needs its marker written here: appending leaves the first block, whose
    // address the marker holds, unchanged.
    write_marker(dynamic ? DYNAMIC_MARKER : STORAGE_MARKER, h);
    first = h;
    last = h;
  }

  h->size = size;
  // Added as unsigned so that any heap number wraps in a defined way; mem_get_heap subtracts the
  // same base to get it back.
  h->heap_tag = static_cast<std::int32_t>(heap + static_cast<std::uint32_t>(MEM_HEAP_TAG_BASE));
  std::size_t i = 0;
  if (name != nullptr) {
    for (; i < 15 && name[i] != '\0'; ++i) h->name[i] = name[i];
  }
  // Clears the rest of the field, which also supplies the terminator: a name of 15 or more
  // characters leaves i at 15 and one zero byte.
  std::memset(h->name + i, 0, sizeof h->name - i);

  const auto counted = static_cast<std::int32_t>(block_size);
  if (heap == MEM_HEAP_DYNAMIC) {
    dsize = wrap_add(dsize, counted);
    if (dsize > max_dsize) max_dsize = dsize;
  } else if (heap == MEM_HEAP_STORAGE) {
    ssize = wrap_add(ssize, counted);
    if (ssize > max_ssize) max_ssize = ssize;
  }
  return payload_of(h);
}

void mem_free(void* p) {
  if (p == nullptr) return;
  mem_block_header* h = header_of(p);
  // Must match the amount mem_new added, header included. The cast cannot overflow because mem_new
  // refuses blocks above INT32_MAX.
  const auto block_size = static_cast<std::int32_t>(h->size + MEM_HEADER_SIZE);
  // Blocks with any other heap number were never counted, so neither line touches a counter for
  // them.
  if (h->heap_tag == MEM_HEAP_TAG_BASE) dsize = wrap_sub(dsize, block_size);
  if (h->heap_tag == MEM_HEAP_TAG_BASE + 1) ssize = wrap_sub(ssize, block_size);

  const bool dynamic = h->heap_tag == MEM_HEAP_TAG_BASE;
  mem_block_header*& first = dynamic ? dstart : sstart;
  mem_block_header*& last = dynamic ? prev_dblock : prev_sblock;
  // A middle block leaves both list ends alone; the branches after it handle the last, the first
  // and the only block.
  if (h->prev != nullptr && h->next != nullptr) {
    h->prev->next = h->next;
    h->next->prev = h->prev;
  } else if (h->prev != nullptr) {
    h->prev->next = nullptr;
    last = h->prev;
  } else if (h->next != nullptr) {
    h->next->prev = nullptr;
    // The marker holds the first block's address, so it is rewritten when that block goes.
    write_marker(dynamic ? DYNAMIC_MARKER : STORAGE_MARKER, h->next);
    first = h->next;
  } else {
    first = nullptr;
    last = nullptr;
    std::remove(dynamic ? DYNAMIC_MARKER : STORAGE_MARKER);
  }
  std::free(h);
}

// Old and new block exist together until the copy is done, so both count toward the limit and the
// high-water mark. With 48-byte headers, going from 100 to 200 bytes briefly holds 148 + 248 =
// 396.
void* mem_resize(void* p, std::int32_t new_size) {
  if (p == nullptr)
    return mem_new(MEM_HEAP_DYNAMIC, static_cast<std::uint32_t>(new_size), "mem_resize", 0);
  // Kept in a local because the header is gone once mem_free has run, and the clearing step still
  // needs the old size.
  const std::uint32_t old_size = mem_get_size(p);
  const auto heap = static_cast<std::uint32_t>(mem_get_heap(p));
  const auto wanted = static_cast<std::uint32_t>(new_size);
  void* q = mem_new(heap, wanted, "resized block", 0);
  // Copies the smaller of the two sizes: shrinking 100 to 40 copies 40 bytes, growing 100 to 200
  // copies 100 and leaves the other 100 to be cleared.
  if (q != nullptr) std::memcpy(q, p, old_size < wanted ? old_size : wanted);
  mem_free(p);
  if (q != nullptr && wanted > old_size)
    std::memset(static_cast<unsigned char*>(q) + old_size, 0, wanted - old_size);
  return q;
}

namespace {

void release_list(mem_block_header*& first, mem_block_header*& last, const char* title) {
  if (first == nullptr) return;
  dprint("%s\n", title);
  mem_block_header* h = first;
  while (h != nullptr) {
    // Read before the block is freed, since the link lives inside it.
    mem_block_header* next = h->next;
    dprint("FREE %d %s\n", static_cast<std::int32_t>(h->size), h->name);
    std::free(h);
    h = next;
  }
  // Blocks are freed without unlinking, so both ends must be cleared here; counters and markers
  // are left to the caller.
  first = nullptr;
  last = nullptr;
}

}  // namespace

void mem_free_all() {
  // The log's line buffer may itself be a dynamic block; give it back first
  // so that the report below never writes into a released block.
  debug_close();
  release_list(sstart, prev_sblock, "MEMORY CLEANUP (STORAGE)");
  release_list(dstart, prev_dblock, "MEMORY CLEANUP (DYNAMIC)");
  dsize = 0;
  ssize = 0;
  dprint("Max dynamic memory used: %d\n", max_dsize);
  dprint("Max storage memory used: %d\n", max_ssize);
  std::remove(STORAGE_MARKER);
  std::remove(DYNAMIC_MARKER);
}

std::uint32_t mem_get_size(const void* p) {
  return p == nullptr ? 0 : header_of(p)->size;
}

std::int32_t mem_get_heap(const void* p) {
  return p == nullptr ? 0 : wrap_sub(header_of(p)->heap_tag, MEM_HEAP_TAG_BASE);
}

const char* mem_get_name(const void* p) {
  return p == nullptr ? nullptr : header_of(p)->name;
}

std::int32_t get_block_value(const void* address, std::int32_t offset) {
  std::int32_t v;
  // Copying through memcpy allows an unaligned address. The four bytes are taken in the machine's
  // own byte order and must lie inside the caller's memory.
  std::memcpy(&v, static_cast<const unsigned char*>(address) + offset, sizeof v);
  return v;
}

void set_block_value(void* address, std::int32_t offset, std::int32_t value) {
  std::memcpy(static_cast<unsigned char*>(address) + offset, &value, sizeof value);
}

void mem_off() {}
void mem_on() {}
void mem_palm_normal_mode() {}
void mem_palm_our_mode() {}

void mem_set(void* address, std::uint32_t length, std::uint8_t value) {
  if (address != nullptr) std::memset(address, value, length);
}

void mem_copy(void* destination, const void* source, std::uint32_t length) {
  // The two ranges must not overlap, as memcpy requires.
  if (destination != nullptr && source != nullptr) std::memcpy(destination, source, length);
}

std::int32_t mem_cmp(const void* first, const void* second, std::uint32_t length) {
  // A null on either side gives the same result as equal contents.
  if (first == nullptr || second == nullptr) return 0;
  const auto* a = static_cast<const unsigned char*>(first);
  const auto* b = static_cast<const unsigned char*>(second);
  for (std::uint32_t i = 0; i < length; ++i) {
    // Bytes compare as unsigned, so 0x80 ranks above 0x7F; the first difference decides.
    if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
  }
  return 0;
}

void mem_strcat(char* destination, const char* source) {
  // The destination must already be terminated and have room for the added text and its zero byte.
  if (destination != nullptr && source != nullptr) std::strcat(destination, source);
}

std::int32_t mem_strcmp(const char* first, const char* second) {
  return std::strcmp(first, second);
}

std::int32_t mem_strlen(const char* s) {
  return s == nullptr ? 0 : static_cast<std::int32_t>(std::strlen(s));
}

char* mem_strdup(const char* s) {
  // Counts the terminator, so the copy below brings it along: "abc" takes 4 bytes, and null takes
  // 1 for the empty string.
  const std::uint32_t n = static_cast<std::uint32_t>(mem_strlen(s)) + 1;
  auto* copy = static_cast<char*>(mem_new(MEM_HEAP_DYNAMIC, n, "mem_strdup", 0));
  if (copy == nullptr) return nullptr;
  if (s != nullptr) {
    std::memcpy(copy, s, n);
  } else {
    copy[0] = '\0';
  }
  return copy;
}
