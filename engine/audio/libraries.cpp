// The Linux program's libopenmpt and libasound, opened at run time. A copy
// in the program's own lib/ folder comes first: make_issue --bundle carries
// libopenmpt there with those of its libraries a plain desktop lacks. A
// library found by path does not bring its folder into the search for the
// libraries it needs, so the others in lib/ are opened before it; a library
// already open answers for its name.
#include "engine/audio/libraries.h"

#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr int PATH_SIZE = 4096;
constexpr int NAME_SIZE = 256;

void set_why(char* why, int size, const char* text) {
  std::snprintf(why, static_cast<std::size_t>(size), "%s", text ? text : "unknown error");
}

// "<the program's folder>/lib" into `out`; false when it cannot be told.
bool carried_folder(char* out) {
  char exe[PATH_SIZE];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return false;
  exe[n] = '\0';
  char* slash = std::strrchr(exe, '/');
  if (!slash) return false;
  *slash = '\0';
  const int len = std::snprintf(out, PATH_SIZE, "%s/%s", exe, AUDIO_CARRIED_FOLDER);
  return len > 0 && len < PATH_SIZE;
}

// Opens the shared libraries in `folder` other than `soname`, each once the
// ones it needs are open: rounds over those left until a round opens none.
void open_carried(loaded_library& lib, const char* folder, const char* soname) {
  char names[loaded_library::MAX_CARRIED][NAME_SIZE];
  int left = 0;
  DIR* dir = opendir(folder);
  if (!dir) return;
  while (const dirent* e = readdir(dir)) {
    const char* name = e->d_name;
    if (std::strncmp(name, "lib", 3) != 0 || !std::strstr(name, ".so") ||
        std::strcmp(name, soname) == 0 || std::strlen(name) >= NAME_SIZE)
      continue;
    if (left + lib.carried_count < loaded_library::MAX_CARRIED) std::strcpy(names[left++], name);
  }
  closedir(dir);
  for (bool opened = true; opened && left > 0;) {
    opened = false;
    for (int i = 0; i < left;) {
      char path[PATH_SIZE + NAME_SIZE];
      std::snprintf(path, sizeof path, "%s/%s", folder, names[i]);
      void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
      if (!h) {
        ++i;
        continue;
      }
      lib.carried[lib.carried_count++] = h;
      if (i != --left) std::memcpy(names[i], names[left], NAME_SIZE);
      opened = true;
    }
  }
}

template <typename F>
bool lookup(void* handle, const char* name, F& out, char* why, int why_size) {
  dlerror();
  void* address = dlsym(handle, name);
  if (!address) {
    set_why(why, why_size, dlerror());
    return false;
  }
  out = reinterpret_cast<F>(address);
  return true;
}

#define AUDIO_CALL_LOOKUP(name) &&lookup(lib.handle, #name, got.name, why, why_size)

// Fills the table from `soname`: the carried copy, else the system's; a
// library counts only with every entry point, which `look_up_all` looks up
// in lib.handle.
template <typename Table, typename LookUp>
bool open_table(loaded_library& lib, const char* soname, Table& calls, LookUp look_up_all,
                char* why, int why_size) {
  char folder[PATH_SIZE];
  char path[PATH_SIZE + NAME_SIZE];
  const bool carried = carried_folder(folder) &&
                       std::snprintf(path, sizeof path, "%s/%s", folder, soname) > 0 &&
                       access(path, F_OK) == 0;
  // A carried copy that failed says more than a system that has none.
  char carried_why[512] = "";
  const char* const candidates[] = {carried ? path : nullptr, soname};
  for (const char* name : candidates) {
    if (!name) continue;
    if (name == path) open_carried(lib, folder, soname);
    Table got;
    lib.handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!lib.handle) {
      set_why(why, why_size, dlerror());
    } else if (look_up_all(got)) {
      calls = got;
      return true;
    }
    library_close(lib);
    if (name == path) set_why(carried_why, sizeof carried_why, why);
  }
  if (carried_why[0]) set_why(why, why_size, carried_why);
  return false;
}

}  // namespace

void library_close(loaded_library& lib) {
  if (lib.handle) dlclose(lib.handle);
  lib.handle = nullptr;
  // The carried libraries after the one that needs them, newest first.
  while (lib.carried_count > 0) dlclose(lib.carried[--lib.carried_count]);
}

bool audio_open_openmpt(loaded_library& lib, openmpt_calls& calls, char* why, int why_size) {
  return open_table(
      lib, AUDIO_OPENMPT_LIBRARY, calls,
      [&](openmpt_calls& got) { return true AUDIO_OPENMPT_CALLS(AUDIO_CALL_LOOKUP); }, why,
      why_size);
}

#ifdef SOLVANE_AUDIO_ALSA
bool audio_open_alsa(loaded_library& lib, alsa_calls& calls, char* why, int why_size) {
  return open_table(
      lib, AUDIO_ALSA_LIBRARY, calls,
      [&](alsa_calls& got) { return true AUDIO_ALSA_CALLS(AUDIO_CALL_LOOKUP); }, why, why_size);
}
#endif
