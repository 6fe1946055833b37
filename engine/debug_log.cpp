// Numbered debug log written to "log.txt" and standard output.
#include "engine/debug_log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/memory.h"

char* debug_buf = nullptr;
std::int32_t debug_buf_size = 0;
std::int32_t debug_count = 0;
std::int32_t hide_debug_counter = 0;
char temp_debug_buf[DEBUG_TEMP_BUF_SIZE];

namespace {

constexpr const char* LOG_FILE = "log.txt";
constexpr std::int32_t GROW_STEP = 256;

bool debug_buf_on_heap = false;
// Depth of dprint calls in progress; a nested message (the memory manager
// reporting a failed growth) never grows the buffer itself.
int dprint_depth = 0;

// Set once standard error has been told that log.txt cannot be written.
bool told_unwritable = false;

// Appends to log.txt (opened for each piece, so a log that becomes writable
// again goes on) and echoes to stdout. A log that cannot be written (a
// read-only folder, a full disk) is said once on standard error; the program
// goes on with the log on stdout.
void write_out(const char* text, std::size_t n) {
  int failure = 0;
  errno = 0;
  if (std::FILE* f = std::fopen(LOG_FILE, "ab")) {
    const bool written = std::fwrite(text, 1, n, f) == n;
    if (!written) failure = errno != 0 ? errno : EIO;
    if (std::fclose(f) != 0 && failure == 0) failure = errno != 0 ? errno : EIO;
  } else {
    failure = errno != 0 ? errno : EIO;
  }
  if (failure != 0 && !told_unwritable) {
    told_unwritable = true;
    std::fprintf(stderr,
                 "log.txt cannot be written (%s); the log goes on on standard output only\n",
                 std::strerror(failure));
  }
  std::fwrite(text, 1, n, stdout);
}

// Builds one message in debug_buf. The heap buffer grows in 256-byte steps;
// the static buffer cannot grow, so a full static buffer is written out as a
// piece and reused. A failed growth leaves `lost` set: the message is dropped.
struct line_builder {
  std::int32_t pos = 0;
  bool lost = false;

  // Makes room for n more bytes plus the terminator.
  bool reserve(std::int32_t n) {
    while (!lost && pos + n >= debug_buf_size) {
      if (!debug_buf_on_heap || dprint_depth > 1) return false;
      void* grown = mem_resize(debug_buf, debug_buf_size + GROW_STEP);
      if (grown == nullptr) {
        // The old buffer is gone; the next message starts a new one.
        debug_buf = nullptr;
        debug_buf_size = 0;
        debug_buf_on_heap = false;
        lost = true;
        return false;
      }
      debug_buf = static_cast<char*>(grown);
      debug_buf_size += GROW_STEP;
    }
    return !lost;
  }

  void flush_piece() {
    write_out(debug_buf, static_cast<std::size_t>(pos));
    pos = 0;
  }

  void put(const char* s, std::int32_t n) {
    while (n > 0 && !lost) {
      if (reserve(n)) {
        std::memcpy(debug_buf + pos, s, static_cast<std::size_t>(n));
        pos += n;
        return;
      }
      if (lost) return;
      // Static buffer: fill it, write it out, continue with the rest.
      std::int32_t room = debug_buf_size - 1 - pos;
      if (room > n) room = n;
      std::memcpy(debug_buf + pos, s, static_cast<std::size_t>(room));
      pos += room;
      s += room;
      n -= room;
      flush_piece();
    }
  }
};

// The format language shared by dprint and sprint; `emit` takes (text, length).
template <class Emit>
void format_text(const char* format, std::va_list ap, Emit&& emit) {
  if (format == nullptr) return;
  for (const char* f = format; *f != '\0'; ++f) {
    if (*f != '%') {
      emit(f, 1);
      continue;
    }
    const char c = f[1];
    if (c == '\0') return;
    if (c == 'd') {
      char digits[12];
      int_to_string(va_arg(ap, int), digits);
      emit(digits, static_cast<std::int32_t>(std::strlen(digits)));
      ++f;
    } else if (c == 's') {
      const char* s = va_arg(ap, const char*);
      if (s != nullptr) emit(s, static_cast<std::int32_t>(std::strlen(s)));
      ++f;
    }
    // Any other character after "%" is read as ordinary text next round.
  }
}

}  // namespace

void debug_reset() {
  told_unwritable = false;
  std::remove(LOG_FILE);
}

void dprint(const char* format, ...) {
  if (hide_debug_counter != 0) return;
  if (debug_buf_size == 0) {
    // The static buffer is in place while the heap buffer is allocated, so a
    // failing allocation can report through dprint itself.
    debug_buf = temp_debug_buf;
    debug_buf_size = DEBUG_TEMP_BUF_SIZE;
    debug_buf_on_heap = false;
    if (void* b = mem_new(MEM_HEAP_DYNAMIC, DEBUG_TEMP_BUF_SIZE, "dprint", 0)) {
      debug_buf = static_cast<char*>(b);
      debug_buf_on_heap = true;
    }
  }

  ++dprint_depth;
  line_builder line;
  char number[12];
  int_to_string(debug_count, number);
  debug_count = static_cast<std::int32_t>(static_cast<std::uint32_t>(debug_count) + 1);
  line.put(number, static_cast<std::int32_t>(std::strlen(number)));
  line.put(": ", 2);

  std::va_list ap;
  va_start(ap, format);
  format_text(format, ap, [&line](const char* s, std::int32_t n) { line.put(s, n); });
  va_end(ap);

  if (!line.lost) {
    debug_buf[line.pos] = '\0';
    write_out(debug_buf, static_cast<std::size_t>(line.pos));
  }
  --dprint_depth;
}

void sprint(char* destination, const char* format, ...) {
  if (destination == nullptr) return;
  char* out = destination;
  std::va_list ap;
  va_start(ap, format);
  format_text(format, ap, [&out](const char* s, std::int32_t n) {
    std::memcpy(out, s, static_cast<std::size_t>(n));
    out += n;
  });
  va_end(ap);
  *out = '\0';
}

void hide_debug() {
  ++hide_debug_counter;
}

void show_debug() {
  if (hide_debug_counter != 0) --hide_debug_counter;
}

void debug_close() {
  if (debug_buf_on_heap) mem_free(debug_buf);
  debug_buf = temp_debug_buf;
  debug_buf_size = DEBUG_TEMP_BUF_SIZE;
  debug_buf_on_heap = false;
}

void int_to_string(std::int32_t value, char* destination) {
  if (destination == nullptr) return;
  std::uint32_t magnitude = static_cast<std::uint32_t>(value);
  char* out = destination;
  if (value < 0) {
    *out++ = '-';
    magnitude = 0u - magnitude;
  }
  char digits[10];
  std::int32_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  while (n > 0) *out++ = digits[--n];
  *out = '\0';
}
