"""The same template search with python3-opencv: grab the root window through Xlib (ctypes, as
python has no screen grab of its own here), grey it and run matchTemplate with the normalised
correlation coefficient. Prints the in-process p50 and p95 of grab plus match, the p50 of the match alone (grey conversion
included) and OpenCV's thread count; times in milliseconds."""
import sys
import time

import cv2

from xroot import grab  # beside this script


tx, ty, runs = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
templ = cv2.cvtColor(grab(1920, 1080)[ty:ty + 64, tx:tx + 64], cv2.COLOR_BGRA2GRAY)
times, matches = [], []
for i in range(runs + 3):
    start = time.perf_counter()
    shot = grab(1920, 1080)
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
