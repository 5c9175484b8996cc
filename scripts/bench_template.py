"""The same template search with python3-opencv: grab the root window through Xlib (ctypes, as
python has no screen grab of its own here), grey it and run matchTemplate with the normalised
correlation coefficient. Prints the in-process p50 and p95 of grab plus match, the p50 of the match alone (grey conversion
included) and OpenCV's thread count; times in milliseconds."""
import ctypes
import sys
import time

import cv2
import numpy as np


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XGetImage.restype = ctypes.POINTER(XImage)
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                          ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
x11.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]

display = x11.XOpenDisplay(None)
if not display:
    sys.exit("no X display")
root = x11.XDefaultRootWindow(display)
ALL_PLANES, Z_PIXMAP = 0xFFFFFFFF, 2


def grab(width=1920, height=1080):
    image = x11.XGetImage(display, root, 0, 0, width, height, ALL_PLANES, Z_PIXMAP)
    try:
        img = image.contents
        buf = np.ctypeslib.as_array(img.data, shape=(img.height, img.bytes_per_line))
        return buf[:, :img.width * 4].reshape(img.height, img.width, 4).copy()
    finally:
        x11.XDestroyImage(image)


tx, ty, runs = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
templ = cv2.cvtColor(grab()[ty:ty + 64, tx:tx + 64], cv2.COLOR_BGRA2GRAY)
times, matches = [], []
for i in range(runs + 3):
    start = time.perf_counter()
    shot = grab()
    grabbed = time.perf_counter()
    screen = cv2.cvtColor(shot, cv2.COLOR_BGRA2GRAY)
    result = cv2.matchTemplate(screen, templ, cv2.TM_CCOEFF_NORMED)
    _, score, _, loc = cv2.minMaxLoc(result)
    end = time.perf_counter()
    if i >= 3:
        times.append((end - start) * 1000)
        matches.append((end - grabbed) * 1000)
    if loc != (tx, ty):
        sys.exit(f"python3-opencv found {loc}, not {(tx, ty)}")
times.sort()
matches.sort()
p50 = times[len(times) // 2]
p95 = times[min(len(times) - 1, int(len(times) * 0.95))]
print(f"{p50:.3f} {p95:.3f} {matches[len(matches) // 2]:.3f} {cv2.getNumThreads()}")
