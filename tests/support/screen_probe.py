"""A probe that grabs one X window every 2 ms (Xlib through ctypes) and keeps
the times at which its pixels changed: gaps between changes show when a
program's main loop stood still."""
import ctypes
import threading
import time


class screen_probe:
    def __init__(self, display, win, width, height):
        x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XGetImage.restype = ctypes.c_void_p
        x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                  ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x11.XDestroyImage.argtypes = [ctypes.c_void_p]
        # A window that goes away makes XGetImage fail; that is no reason to exit.
        handler_type = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
        self.handler = handler_type(lambda dpy, event: 0)
        x11.XSetErrorHandler.argtypes = [handler_type]
        x11.XSetErrorHandler(self.handler)
        self.x11, self.win, self.w, self.h = x11, int(win), width, height
        self.dpy = x11.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError("cannot open " + display)
        self.changes = []
        self.stop = False
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def grab(self):
        img = self.x11.XGetImage(self.dpy, self.win, 0, 0, self.w, self.h, 0xFFFFFFFF, 2)  # ZPixmap
        if not img:
            return None
        data = ctypes.cast(img + 16, ctypes.POINTER(ctypes.c_void_p)).contents.value
        bpl = ctypes.cast(img + 44, ctypes.POINTER(ctypes.c_int)).contents.value
        pixels = ctypes.string_at(data, bpl * self.h)
        self.x11.XDestroyImage(img)
        return hash(pixels)

    def loop(self):
        last = None
        while not self.stop:
            h = self.grab()
            if h is not None and h != last:
                self.changes.append(time.monotonic())
                last = h
            time.sleep(0.002)

    def count(self, start, end):
        return len([t for t in self.changes if start <= t <= end])

    def longest_gap(self, start, end):
        """The longest time between two changes within [start, end]; nan with fewer than two."""
        times = [t for t in self.changes if start <= t <= end]
        return max((b - a for a, b in zip(times, times[1:])), default=float("nan"))

    def close(self):
        self.stop = True
        self.thread.join()
