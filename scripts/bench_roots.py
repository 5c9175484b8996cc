"""The peer of build/bench/bench_root_runs: the same screen work with python3-opencv on the same
root window. Grabs the whole root through Xlib (ctypes, as python has no screen grab of its own
here) into a numpy array, then, each on a fresh grab:
- search: grey, matchTemplate with the normalised correlation coefficient, minMaxLoc;
- colour: the HSV pick of the colour template's hue (everything else white), grey, matchTemplate.
The templates are cut from the first grab at the given corners. Checks that both are found where
they were cut and prints the medians in milliseconds of the grab alone, the search and the colour
search (grab included), and the first search of the process:
    capture_ms search_ms colour_ms first_search_ms
Arguments: runs, search x y, colour x y, side, colour hue in degrees, hue tolerance in degrees,
minimum saturation and value (0 to 1)."""
import sys
import time

import cv2
import numpy as np

from xroot import grab  # beside this script


runs = int(sys.argv[1])
sx, sy, cx, cy, side = (int(v) for v in sys.argv[2:7])
hue, tolerance, min_s, min_v = (float(v) for v in sys.argv[7:11])


def picked(bgra):
    """The pixels of the hue kept, everything else white, as grey."""
    hsv = cv2.cvtColor(cv2.cvtColor(bgra, cv2.COLOR_BGRA2BGR), cv2.COLOR_BGR2HSV_FULL)
    low_h = (hue - tolerance) * 256 / 360
    high_h = (hue + tolerance) * 256 / 360
    s, v = int(min_s * 255), int(min_v * 255)
    mask = cv2.inRange(hsv, (max(low_h, 0), s, v), (min(high_h, 255), 255, 255))
    if low_h < 0:
        mask |= cv2.inRange(hsv, (256 + low_h, s, v), (255, 255, 255))
    if high_h > 255:
        mask |= cv2.inRange(hsv, (0, s, v), (high_h - 256, 255, 255))
    grey = cv2.cvtColor(bgra, cv2.COLOR_BGRA2GRAY)
    grey[mask == 0] = 255
    return grey


def best(screen, templ):
    _, score, _, loc = cv2.minMaxLoc(cv2.matchTemplate(screen, templ, cv2.TM_CCOEFF_NORMED))
    return loc


def search(templ):
    return best(cv2.cvtColor(grab(), cv2.COLOR_BGRA2GRAY), templ)


def colour_search(templ):
    return best(picked(grab()), templ)


def timed(work):
    start = time.perf_counter()
    result = work()
    return (time.perf_counter() - start) * 1000, result


first = grab()
search_templ = cv2.cvtColor(first[sy:sy + side, sx:sx + side], cv2.COLOR_BGRA2GRAY)
colour_templ = picked(np.ascontiguousarray(first[cy:cy + side, cx:cx + side]))
del first

first_search, loc = timed(lambda: search(search_templ))
if loc != (sx, sy):
    sys.exit(f"python3-opencv found the template at {loc}, not {(sx, sy)}")
grabs, searches, colours = [], [], []
for _ in range(runs):
    grabs.append(timed(grab)[0])
    ms, loc = timed(lambda: search(search_templ))
    if loc != (sx, sy):
        sys.exit(f"python3-opencv found the template at {loc}, not {(sx, sy)}")
    searches.append(ms)
    ms, loc = timed(lambda: colour_search(colour_templ))
    if loc != (cx, cy):
        sys.exit(f"python3-opencv found the colour template at {loc}, not {(cx, cy)}")
    colours.append(ms)


def median(values):
    return sorted(values)[len(values) // 2]


print(f"{median(grabs):.3f} {median(searches):.3f} {median(colours):.3f} {first_search:.3f}")
