#!/usr/bin/python3
"""Reads a StatusNotifierItem's IconPixmap property (what a tray host draws) and prints one JSON
line about its largest image: {"width", "height", "painted" (pixels not fully transparent),
"spread" (the largest difference between the colour channels of a painted pixel: 0 for greys)}.
Arguments: the item's bus name and object path. Run on the item's session bus."""
import json
import sys

import dbus

bus = dbus.SessionBus()
item = bus.get_object(sys.argv[1], sys.argv[2])
images = item.Get("org.kde.StatusNotifierItem", "IconPixmap",
                  dbus_interface="org.freedesktop.DBus.Properties")
best = {"width": 0, "height": 0, "painted": 0, "spread": 0}
for width, height, data in images:
    if width * height <= best["width"] * best["height"]:
        continue
    pixels = bytes(data)
    painted = spread = 0
    # ARGB32 in network byte order.
    for at in range(0, len(pixels) - 3, 4):
        alpha, red, green, blue = pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]
        if alpha == 0:
            continue
        painted += 1
        if alpha > 128:
            spread = max(spread, max(red, green, blue) - min(red, green, blue))
    best = {"width": int(width), "height": int(height), "painted": painted, "spread": spread}
print(json.dumps(best))
