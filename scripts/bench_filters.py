"""The image filters of the recognition path written with python3-opencv, timed on the same
1600x600 picture as the C++ benchmark: linear-light grey with contrast, HSV colour pick, and the
colour pick followed by a connected-component shape filter."""
import time

import cv2
import numpy as np

rng = np.random.default_rng(7)
img = np.full((600, 1600, 4), 235, np.uint8)
img[..., 3] = 255
for i in range(400):
    x, y = rng.integers(0, 1580), rng.integers(0, 580)
    w, h = rng.integers(3, 18), rng.integers(8, 20)
    img[y:y + h, x:x + w] = (30, 30, 200, 255) if i % 3 else (40, 40, 40, 255)

lin = np.array([(c / 255) / 12.92 if c / 255 <= 0.04045 else ((c / 255 + 0.055) / 1.055) ** 2.4
                for c in range(256)], np.float32)


def binary(src, contrast=1.2):
    b, g, r = (lin[src[..., i]] for i in range(3))
    luma = 0.2125 * r + 0.7154 * g + 0.0721 * b
    out = np.clip((luma - 0.5) * contrast + 0.5, 0, 1)
    enc = np.where(out <= 0.0031308, out * 12.92, 1.055 * np.power(out, 1 / 2.4) - 0.055)
    grey = np.rint(enc * 255).astype(np.uint8)
    return cv2.merge([grey, grey, grey, src[..., 3]])


def color_pick(src, shape=False):
    hsv = cv2.cvtColor(cv2.cvtColor(src, cv2.COLOR_BGRA2BGR), cv2.COLOR_BGR2HSV_FULL)
    mask = cv2.inRange(hsv, (246, 115, 90), (255, 255, 255)) | cv2.inRange(hsv, (0, 115, 90), (9, 255, 255))
    if shape:
        n, labels, stats, _ = cv2.connectedComponentsWithStats(mask, connectivity=8)
        h, w = mask.shape
        bw, bh, area = stats[:, 2], stats[:, 3], stats[:, 4]
        bad = (bh > 0.62 * h) | (bw > 0.86 * w) | ((bw > w // 2) & (bh < 3)) | ((bh > h // 2) & (bw <= 2)) \
            | (area < 6) | (area > 0.35 * w * h)
        bad[0] = True
        mask = np.where(bad[labels], 0, 255).astype(np.uint8)
    out = np.full_like(src, 255)
    out[mask > 0] = src[mask > 0]
    return out


for name, fn in [("binary 1600x600", binary), ("colour pick 1600x600", color_pick),
                 ("colour pick + shape filter 1600x600", lambda s: color_pick(s, True))]:
    fn(img)
    runs = 30
    start = time.perf_counter()
    for _ in range(runs):
        fn(img)
    print(f"{name}: {(time.perf_counter() - start) / runs * 1000:.2f} ms")
