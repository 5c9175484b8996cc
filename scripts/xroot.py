"""The root window of $DISPLAY grabbed through Xlib (ctypes, as python has no screen grab of its own
here) into a numpy array of B G R A rows: what the benchmarks' python3-opencv peers search."""
import ctypes
import sys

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
x11.XDisplayWidth.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XGetImage.restype = ctypes.POINTER(XImage)
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                          ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
x11.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]

display = x11.XOpenDisplay(None)
if not display:
    sys.exit("no X display")
root = x11.XDefaultRootWindow(display)
WIDTH, HEIGHT = x11.XDisplayWidth(display, 0), x11.XDisplayHeight(display, 0)
ALL_PLANES, Z_PIXMAP = 0xFFFFFFFF, 2


def grab(width=WIDTH, height=HEIGHT):
    """The root's top left width x height pixels, a copy of the server's image."""
    image = x11.XGetImage(display, root, 0, 0, width, height, ALL_PLANES, Z_PIXMAP)
    try:
        img = image.contents
        buf = np.ctypeslib.as_array(img.data, shape=(img.height, img.bytes_per_line))
        return buf[:, :img.width * 4].reshape(img.height, img.width, 4).copy()
    finally:
        x11.XDestroyImage(image)
