// The display's refresh rate for "pace 1", from XRandR. libXrandr is opened
// at run time and only when the server has the RANDR extension: the program
// itself needs no more than libX11 and libXext.
#include <dlfcn.h>

#include <cstdint>

#include "engine/device/x11/device_x11.h"
#include "engine/frame_pace.h"

namespace {

// The parts of libXrandr's records that are read here (its ABI since 1.2).
using rr_id = XID;
struct rr_mode_info {
  rr_id id;
  unsigned int width, height;
  unsigned long dot_clock;
  unsigned int h_sync_start, h_sync_end, h_total, h_skew;
  unsigned int v_sync_start, v_sync_end, v_total;
  char* name;
  unsigned int name_length;
  unsigned long mode_flags;
};
struct rr_screen_resources {
  Time timestamp, config_timestamp;
  int ncrtc;
  rr_id* crtcs;
  int noutput;
  rr_id* outputs;
  int nmode;
  rr_mode_info* modes;
};
struct rr_output_info {
  Time timestamp;
  rr_id crtc;
  // (the rest is not read)
};
struct rr_crtc_info {
  Time timestamp;
  int x, y;
  unsigned int width, height;
  rr_id mode;
  // (the rest is not read)
};
constexpr unsigned long RR_INTERLACE = 0x10;
constexpr unsigned long RR_DOUBLE_SCAN = 0x20;

struct xrandr_api {
  rr_screen_resources* (*get_resources)(Display*, Window);
  void (*free_resources)(rr_screen_resources*);
  rr_id (*get_primary)(Display*, Window);
  rr_output_info* (*get_output)(Display*, rr_screen_resources*, rr_id);
  void (*free_output)(rr_output_info*);
  rr_crtc_info* (*get_crtc)(Display*, rr_screen_resources*, rr_id);
  void (*free_crtc)(rr_crtc_info*);
};

template <class F>
bool bind(void* lib, const char* name, F* out) {
  *out = reinterpret_cast<F>(dlsym(lib, name));
  return *out != nullptr;
}

// The library stays loaded: it hooks the display's closing.
bool open_xrandr(xrandr_api* api) {
  void* lib = dlopen("libXrandr.so.2", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return false;
  if (!bind(lib, "XRRGetScreenResourcesCurrent", &api->get_resources) &&
      !bind(lib, "XRRGetScreenResources", &api->get_resources))
    return false;
  if (!bind(lib, "XRRGetOutputPrimary", &api->get_primary)) api->get_primary = nullptr;
  return bind(lib, "XRRFreeScreenResources", &api->free_resources) &&
         bind(lib, "XRRGetOutputInfo", &api->get_output) &&
         bind(lib, "XRRFreeOutputInfo", &api->free_output) &&
         bind(lib, "XRRGetCrtcInfo", &api->get_crtc) &&
         bind(lib, "XRRFreeCrtcInfo", &api->free_crtc);
}

std::uint32_t mode_mhz(const rr_mode_info& m) {
  return device_x11::mode_refresh_mhz(m.dot_clock, m.h_total, m.v_total, m.mode_flags);
}

// The rate of one CRTC's mode, 0 when it shows nothing.
std::uint32_t crtc_mhz(const xrandr_api& api, Display* d, rr_screen_resources* res, rr_id crtc) {
  if (crtc == 0) return 0;
  rr_crtc_info* info = api.get_crtc(d, res, crtc);
  if (info == nullptr) return 0;
  const rr_id mode = info->mode;
  api.free_crtc(info);
  for (int i = 0; i < res->nmode; ++i) {
    if (res->modes[i].id == mode) return mode_mhz(res->modes[i]);
  }
  return 0;
}

}  // namespace

namespace device_x11 {

std::uint32_t mode_refresh_mhz(std::uint64_t dot_clock, std::uint32_t h_total,
                               std::uint32_t v_total, std::uint64_t flags) {
  std::uint64_t dots = std::uint64_t{h_total} * v_total;
  if (dots == 0 || dot_clock == 0) return 0;
  if (flags & RR_DOUBLE_SCAN) dots *= 2;
  std::uint64_t mhz = (dot_clock * 1000u + dots / 2) / dots;
  if (flags & RR_INTERLACE) mhz *= 2;
  return mhz > 0xFFFFFFFFu ? 0 : static_cast<std::uint32_t>(mhz);
}

std::uint32_t refresh_mhz(Display* d, Window root) {
  int opcode = 0, event = 0, error = 0;
  if (!XQueryExtension(d, "RANDR", &opcode, &event, &error)) return 0;
  xrandr_api api{};
  if (!open_xrandr(&api)) return 0;
  rr_screen_resources* res = api.get_resources(d, root);
  if (res == nullptr) return 0;
  std::uint32_t mhz = 0;
  // The primary output's monitor, else the first one that shows a mode.
  if (api.get_primary != nullptr) {
    const rr_id primary = api.get_primary(d, root);
    if (primary != 0) {
      rr_output_info* out = api.get_output(d, res, primary);
      if (out != nullptr) {
        mhz = crtc_mhz(api, d, res, out->crtc);
        api.free_output(out);
      }
    }
  }
  for (int i = 0; mhz == 0 && i < res->ncrtc; ++i) mhz = crtc_mhz(api, d, res, res->crtcs[i]);
  api.free_resources(res);
  return mhz;
}

}  // namespace device_x11
