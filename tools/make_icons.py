#!/usr/bin/env python3
"""Writes the product's own icon set (SVG) into src/platform/icons/svg and
the resource list src/platform/icons/icons.qrc. One style for every picture: a rounded tile with a soft
top-to-bottom gradient of its colour, a one-pixel darker rim and a white
glyph; people, locks and files are drawn as shapes of their own in the same
palette. Tool-bar pictures are drawn on a 32-unit grid, the small ones
(rooms, status panels, users, files) on a 16-unit grid, so lines fall on
whole pixels at 1x and 2x. Plain standard library; run it again after
changing a drawing:  python3 tools/make_icons.py
Also writes the desktop entry's icon (packaging/kirune.svg) and the four
head pictures of data/images (Man.Png, Man_.Png, WoMan.Png, WoMan_.Png).
"""
import os
import shutil
import subprocess

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ICONS_DIR = os.path.join(ROOT, "src", "platform", "icons")
OUT = os.path.join(ICONS_DIR, "svg")

# The palette: (light top, base bottom, rim).
BLUE = ("#5b9cf0", "#2f6fd6", "#2359b0")
RED = ("#f27a6e", "#d9453a", "#b3342b")
ORANGE = ("#f7b25c", "#e8862a", "#c06a1a")
GREEN = ("#5cc884", "#2e9e58", "#237c45")
GOLD = ("#f8d25a", "#e6a91c", "#c08a12")
PURPLE = ("#a988ea", "#7553c9", "#5c3fa6")
TEAL = ("#4fc6c6", "#1f9a9e", "#18797c")
GREY = ("#b4bcc8", "#8a94a6", "#6d7688")
INK = "#3a4254"


def svg(size, body, defs=""):
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">\n'
            '%s%s</svg>\n') % (size, size, size, size, ("<defs>%s</defs>\n" % defs) if defs else "", body)


def gradient(gid, colours):
    top, base, _ = colours
    return ('<linearGradient id="%s" x1="0" y1="0" x2="0" y2="1">'
            '<stop offset="0" stop-color="%s"/><stop offset="1" stop-color="%s"/></linearGradient>') % (gid, top, base)


def tile(size, colours, glyph):
    """A rounded tile of the given grid (32 or 16) with a white glyph."""
    if size == 32:
        rect = '<rect x="1.5" y="1.5" width="29" height="29" rx="7" fill="url(#g)" stroke="%s"/>\n' % colours[2]
        shine = '<path d="M3 9 Q3 3 9 3 H23 Q29 3 29 9 V11 Q16 8 3 13 Z" fill="#ffffff" opacity="0.16"/>\n'
    else:
        rect = '<rect x="0.5" y="0.5" width="15" height="15" rx="3.5" fill="url(#g)" stroke="%s"/>\n' % colours[2]
        shine = ""
    return svg(size, rect + shine + glyph, gradient("g", colours))


W = 'fill="#ffffff"'
WS = 'fill="none" stroke="#ffffff" stroke-linecap="round" stroke-linejoin="round"'

ICONS = {}

# ---------------------------------------------------------------- tool bar (32)

ICONS["app-kirune"] = tile(32, BLUE,
    '<path d="M7 8.5 Q7 7 8.5 7 H23.5 Q25 7 25 8.5 V19.5 Q25 21 23.5 21 H14 L9 25.5 V21 H8.5 Q7 21 7 19.5 Z" %s/>\n'
    '<path d="M10.5 17.5 L14 13.5 L17 15.5 L21.5 10.5" fill="none" stroke="#d9453a" stroke-width="2.2" '
    'stroke-linecap="round" stroke-linejoin="round"/>\n' % W)

ICONS["tool-news"] = tile(32, BLUE,
    '<rect x="6" y="7" width="20" height="18" rx="2" %s/>\n'
    '<rect x="9" y="10" width="6" height="6" rx="0.5" fill="#2f6fd6"/>\n'
    '<path d="M17.5 11 H23 M17.5 14.5 H23 M9 19 H23 M9 22 H19" fill="none" stroke="#8fb3ea" stroke-width="1.6" '
    'stroke-linecap="round"/>\n' % W)

ICONS["tool-rooms"] = tile(32, RED,
    '<rect x="5.5" y="6.5" width="21" height="14" rx="1.5" %s/>\n'
    '<path d="M9 17 L13 13 L16 15 L22.5 9.5" fill="none" stroke="#d9453a" stroke-width="2" stroke-linecap="round" '
    'stroke-linejoin="round"/>\n'
    '<path d="M16 20.5 V24 M11.5 26 L16 23 L20.5 26" %s stroke-width="2"/>\n' % (W, WS))

ICONS["tool-experts"] = tile(32, PURPLE,
    '<circle cx="14" cy="12" r="5" %s/>\n'
    '<path d="M5.5 26 Q6 18.5 14 18.5 Q22 18.5 22.5 26 Z" %s/>\n'
    '<path d="M23.5 5.5 L25 8.7 L28.4 9.1 L25.9 11.4 L26.6 14.8 L23.5 13.1 L20.4 14.8 L21.1 11.4 L18.6 9.1 L22 8.7 Z" '
    'fill="#ffd75e" stroke="#c08a12" stroke-width="0.8" stroke-linejoin="round"/>\n' % (W, W))

ICONS["tool-column"] = tile(32, TEAL,
    '<path d="M16 9.5 Q11.5 6.5 5.5 7.5 V23.5 Q11.5 22.5 16 25.5 Z" %s/>\n'
    '<path d="M16 9.5 Q20.5 6.5 26.5 7.5 V23.5 Q20.5 22.5 16 25.5 Z" fill="#e3f6f6"/>\n'
    '<path d="M8.5 11.5 Q11 11.2 13.5 12.3 M8.5 15 Q11 14.7 13.5 15.8 M8.5 18.5 Q11 18.2 13.5 19.3" '
    'fill="none" stroke="#1f9a9e" stroke-width="1.3" stroke-linecap="round"/>\n'
    '<path d="M18.5 12.3 Q21 11.2 23.5 11.5 M18.5 15.8 Q21 14.7 23.5 15" fill="none" stroke="#1f9a9e" '
    'stroke-width="1.3" stroke-linecap="round"/>\n' % W)

ICONS["tool-vault"] = tile(32, ORANGE,
    '<path d="M8 17 H15 L16.5 22 H6.5 Z" fill="#ffe08a" stroke="#ffffff" stroke-width="1.3" stroke-linejoin="round"/>\n'
    '<path d="M17 17 H24 L25.5 22 H15.5 Z" fill="#ffe08a" stroke="#ffffff" stroke-width="1.3" stroke-linejoin="round"/>\n'
    '<path d="M12.5 11 H19.5 L21 16 H11 Z" fill="#ffe08a" stroke="#ffffff" stroke-width="1.3" stroke-linejoin="round"/>\n'
    '<path d="M5.5 25 H26.5" %s stroke-width="2"/>\n'
    '<path d="M23 6 V9.5 M21.2 7.75 H24.8" %s stroke-width="1.4"/>\n' % (WS, WS))

ICONS["tool-shop"] = tile(32, GREEN,
    '<path d="M7.5 12 H24.5 L23.2 25 Q23.1 26 22 26 H10 Q8.9 26 8.8 25 Z" %s/>\n'
    '<path d="M12 14.5 V10.5 Q12 6.5 16 6.5 Q20 6.5 20 10.5 V14.5" %s stroke-width="2"/>\n'
    '<circle cx="12" cy="15" r="1.3" fill="#2e9e58"/><circle cx="20" cy="15" r="1.3" fill="#2e9e58"/>\n' % (W, WS))

ICONS["tool-points"] = tile(32, GOLD,
    '<circle cx="16" cy="16" r="10" fill="none" stroke="#ffffff" stroke-width="2"/>\n'
    '<path d="M16 9.5 L17.9 13.4 L22.2 14 L19.1 17 L19.8 21.3 L16 19.3 L12.2 21.3 L12.9 17 L9.8 14 L14.1 13.4 Z" '
    '%s stroke="#ffffff" stroke-width="0.8" stroke-linejoin="round"/>\n' % W)

ICONS["tool-stocks"] = tile(32, RED,
    '<path d="M7 24.5 H25.5" %s stroke-width="1.6"/>\n'
    '<rect x="8" y="16" width="4" height="6" rx="0.8" %s/>\n'
    '<rect x="14" y="12" width="4" height="10" rx="0.8" %s/>\n'
    '<rect x="20" y="7" width="4" height="15" rx="0.8" %s/>\n' % (WS, W, W, W))

ICONS["tool-futures"] = tile(32, ORANGE,
    '<circle cx="16" cy="16" r="9.5" fill="none" stroke="#ffffff" stroke-width="2"/>\n'
    '<path d="M6.5 16 H25.5 M16 6.5 Q10.5 16 16 25.5 M16 6.5 Q21.5 16 16 25.5 M8.5 11 H23.5 M8.5 21 H23.5" '
    '%s stroke-width="1.4"/>\n' % WS)

ICONS["tool-service"] = tile(32, TEAL,
    '<path d="M7.5 18 V15.5 Q7.5 7 16 7 Q24.5 7 24.5 15.5 V18" %s stroke-width="2.2"/>\n'
    '<rect x="6" y="16" width="5" height="8" rx="2" %s/>\n'
    '<rect x="21" y="16" width="5" height="8" rx="2" %s/>\n'
    '<path d="M23.5 24 Q23.5 26.5 19 26.5 H17" %s stroke-width="1.6"/>\n'
    '<circle cx="16" cy="26.5" r="1.6" %s/>\n' % (WS, W, W, WS, W))

# ---------------------------------------------------------------- rooms (16)

def bubble(colours):
    return tile(16, colours,
                '<path d="M3.5 4.5 Q3.5 3.5 4.5 3.5 H11.5 Q12.5 3.5 12.5 4.5 V9.5 Q12.5 10.5 11.5 10.5 H7.5 '
                'L4.8 12.8 V10.5 H4.5 Q3.5 10.5 3.5 9.5 Z" %s/>\n' % W)

ICONS["room-general"] = bubble(GREEN)
ICONS["room-muted"] = bubble(GREY)
ICONS["room-lesson"] = tile(16, RED, '<path d="M6 4.2 L11.8 8 L6 11.8 Z" fill="#ffffff" stroke="#ffffff" '
                                     'stroke-width="1" stroke-linejoin="round"/>\n')
ICONS["room-stocks"] = tile(16, BLUE,
    '<path d="M3.5 11.5 L6.5 8 L8.8 9.8 L12.5 5" %s stroke-width="1.7"/>\n'
    '<path d="M10 4.6 H12.9 V7.5" %s stroke-width="1.5"/>\n' % (WS, WS))
ICONS["room-futures"] = tile(16, ORANGE,
    '<path d="M5.5 3.5 V12.5 M10.5 3 V12" %s stroke-width="1"/>\n'
    '<rect x="4" y="5.5" width="3" height="5" rx="0.5" %s/>\n'
    '<rect x="9" y="4.5" width="3" height="4.5" rx="0.5" %s/>\n' % (WS, W, W))
ICONS["room-password"] = svg(16,
    '<path d="M5 7 V5 Q5 2 8 2 Q11 2 11 5 V7" fill="none" stroke="%s" stroke-width="1.6"/>\n'
    '<rect x="3" y="6.5" width="10" height="8" rx="1.8" fill="url(#g)" stroke="%s"/>\n'
    '<rect x="7.3" y="9" width="1.4" height="3" rx="0.7" fill="#7a5608"/>\n' % (GREY[2], GOLD[2]),
    gradient("g", GOLD))

# ---------------------------------------------------------------- status panels (16)

ICONS["status-link"] = tile(16, GREEN,
    '<path d="M7 9 L9 7" %s stroke-width="1.5"/>\n'
    '<path d="M6.2 7.6 L4.8 9 Q3.3 10.5 4.8 11.9 Q6.2 13.3 7.6 11.9 L9 10.5 M9.8 8.4 L11.2 7 Q12.7 5.5 11.2 4.1 '
    'Q9.8 2.7 8.4 4.1 L7 5.5" %s stroke-width="1.5"/>\n' % (WS, WS))
# The same link broken apart, on grey: the connection to the service is down.
ICONS["status-link-down"] = tile(16, GREY,
    '<path d="M6.2 7.6 L4.8 9 Q3.3 10.5 4.8 11.9 Q6.2 13.3 7.6 11.9 L9 10.5" %s stroke-width="1.5"/>\n'
    '<path d="M9.8 8.4 L11.2 7 Q12.7 5.5 11.2 4.1 Q9.8 2.7 8.4 4.1 L7 5.5" %s stroke-width="1.5"/>\n'
    '<path d="M9.6 11 L11.2 12.6 M11.2 9.6 L12.4 9.9 M6.4 3.4 L6.7 4.6" %s stroke-width="1.1"/>\n' % (WS, WS, WS))
ICONS["status-account"] = tile(16, BLUE,
    '<rect x="2.5" y="4" width="11" height="8" rx="1.2" %s/>\n'
    '<circle cx="5.8" cy="7.2" r="1.4" fill="#2f6fd6"/>\n'
    '<path d="M3.9 10.4 Q5.8 8.3 7.7 10.4 Z" fill="#2f6fd6"/>\n'
    '<path d="M9 6.8 H11.8 M9 9.2 H11.8" stroke="#8fb3ea" stroke-width="1.1" stroke-linecap="round"/>\n' % W)
ICONS["status-nickname"] = tile(16, TEAL,
    '<circle cx="8" cy="6" r="2.6" %s/>\n'
    '<path d="M3.5 13 Q3.8 9.2 8 9.2 Q12.2 9.2 12.5 13 Z" %s/>\n' % (W, W))
ICONS["status-identity"] = tile(16, PURPLE,
    '<path d="M8 2.8 L12.3 4.4 V8 Q12.3 11.4 8 13.3 Q3.7 11.4 3.7 8 V4.4 Z" %s/>\n'
    '<path d="M6 8 L7.5 9.5 L10.2 6.6" fill="none" stroke="#7553c9" stroke-width="1.4" stroke-linecap="round" '
    'stroke-linejoin="round"/>\n' % W)
ICONS["status-level"] = tile(16, GOLD,
    '<path d="M8 2.8 L9.5 6 L13 6.4 L10.4 8.8 L11.1 12.3 L8 10.6 L4.9 12.3 L5.6 8.8 L3 6.4 L6.5 6 Z" '
    '%s stroke="#ffffff" stroke-width="0.6" stroke-linejoin="round"/>\n' % W)
ICONS["status-state"] = tile(16, ORANGE,
    '<path d="M8 3 Q11.3 3 11.3 6.8 V9.5 L12.6 11.3 H3.4 L4.7 9.5 V6.8 Q4.7 3 8 3 Z" %s/>\n'
    '<path d="M6.6 12.3 Q8 14 9.4 12.3 Z" %s/>\n' % (W, W))

# ---------------------------------------------------------------- users in the tree (16)

MALE = ("#6aa8f2", "#2f6fd6", "#2359b0")
FEMALE = ("#f48bb4", "#d6467f", "#b0356a")
OFF = ("#c9ced8", "#9aa2b1", "#7d8596")


def person(colours, female, gid="g"):
    hair = ""
    if female:
        hair = ('<path d="M3.9 9 Q3.6 2 8 1.6 Q12.4 2 12.1 9 Q10.8 7.4 10.9 5.2 Q8.6 5.4 6.3 3.9 Q5.6 6.8 3.9 9 Z" '
                'fill="%s"/>\n' % colours[2])
    return ('<path d="M1.8 15.2 Q2.2 9.8 8 9.8 Q13.8 9.8 14.2 15.2 Z" fill="url(#%s)" stroke="%s" stroke-width="0.8"/>\n'
            '<circle cx="8" cy="5.6" r="3.4" fill="url(#%s)" stroke="%s" stroke-width="0.8"/>\n' % (gid, colours[2], gid, colours[2])
            + hair)


ICONS["user-male"] = svg(16, person(MALE, False), gradient("g", MALE))
ICONS["user-female"] = svg(16, person(FEMALE, True), gradient("g", FEMALE))
ICONS["user-male-offline"] = svg(16, person(OFF, False), gradient("g", OFF))
ICONS["user-female-offline"] = svg(16, person(OFF, True), gradient("g", OFF))
ICONS["user-group"] = svg(16,
    '<g transform="translate(4.2 -0.6) scale(0.78)">%s</g>\n'
    '<g transform="translate(-1 2.2) scale(0.86)">%s</g>\n' % (person(GOLD, False, "b"), person(ORANGE, False, "g")),
    gradient("g", ORANGE) + gradient("b", GOLD))

# ---------------------------------------------------------------- files (16)

PAGE = ('<path d="M3 1.5 H9.8 L13 4.7 V14.5 H3 Z" fill="#ffffff" stroke="#8a94a6" stroke-linejoin="round"/>\n'
        '<path d="M9.5 1.8 V5 H12.7" fill="#e4e8ef" stroke="#8a94a6" stroke-linejoin="round"/>\n')


def file_icon(glyph, defs=""):
    return svg(16, PAGE + glyph, defs)


ICONS["file-archive"] = file_icon(
    '<rect x="5" y="5" width="6" height="7.5" rx="1" fill="#e6a91c" stroke="#c08a12" stroke-width="0.6"/>\n'
    '<path d="M8 5 V8.5" stroke="#ffffff" stroke-width="1.2" stroke-dasharray="1 1"/>\n'
    '<rect x="6.9" y="9" width="2.2" height="2" rx="0.4" fill="#ffffff"/>\n')
ICONS["file-document"] = file_icon(
    '<rect x="4.5" y="6.5" width="7" height="1.3" fill="#2f6fd6"/>\n'
    '<path d="M4.5 9.5 H11.5 M4.5 11.5 H11.5 M4.5 13 H9" stroke="#8fb3ea" stroke-width="1"/>\n')
ICONS["file-sheet"] = file_icon(
    '<rect x="4.5" y="6.5" width="7" height="6.5" fill="#e3f4e9" stroke="#2e9e58" stroke-width="0.8"/>\n'
    '<path d="M4.5 8.7 H11.5 M4.5 10.8 H11.5 M7 6.5 V13 M9.3 6.5 V13" stroke="#2e9e58" stroke-width="0.7"/>\n')
ICONS["file-web"] = file_icon(
    '<circle cx="8" cy="9.8" r="3.4" fill="#e4eefc" stroke="#2f6fd6" stroke-width="0.9"/>\n'
    '<path d="M4.6 9.8 H11.4 M8 6.4 Q6.3 9.8 8 13.2 M8 6.4 Q9.7 9.8 8 13.2" fill="none" stroke="#2f6fd6" '
    'stroke-width="0.7"/>\n')
ICONS["file-script"] = file_icon(
    '<rect x="4" y="6" width="8" height="7" rx="1" fill="#3a4254"/>\n'
    '<path d="M5.5 8 L7 9.4 L5.5 10.8 M8 11 H10.5" fill="none" stroke="#7ee0a0" stroke-width="0.9" '
    'stroke-linecap="round" stroke-linejoin="round"/>\n')
ICONS["file-settings"] = file_icon(
    '<circle cx="8" cy="9.8" r="2.6" fill="none" stroke="#6d7688" stroke-width="1.8" stroke-dasharray="1.3 0.75"/>\n'
    '<circle cx="8" cy="9.8" r="1.9" fill="#8a94a6"/><circle cx="8" cy="9.8" r="0.9" fill="#ffffff"/>\n')
ICONS["file-program"] = file_icon(
    '<rect x="4" y="6" width="8" height="7" rx="1" fill="#ffffff" stroke="#2f6fd6" stroke-width="0.9"/>\n'
    '<rect x="4" y="6" width="8" height="2" rx="0.8" fill="#2f6fd6"/>\n'
    '<path d="M6.8 9.3 L9.4 10.6 L6.8 11.9 Z" fill="#d9453a"/>\n')
ICONS["file-text"] = file_icon(
    '<path d="M4.5 7 H11.5 M4.5 9 H11.5 M4.5 11 H11.5 M4.5 13 H8.5" stroke="#8a94a6" stroke-width="1"/>\n')
ICONS["file-library"] = file_icon(
    '<rect x="4.2" y="6.4" width="3.4" height="3.4" rx="0.6" fill="#7553c9"/>\n'
    '<rect x="8.4" y="6.4" width="3.4" height="3.4" rx="0.6" fill="#a988ea"/>\n'
    '<rect x="4.2" y="10.2" width="3.4" height="3.4" rx="0.6" fill="#a988ea"/>\n'
    '<rect x="8.4" y="10.2" width="3.4" height="3.4" rx="0.6" fill="#7553c9"/>\n')
ICONS["file-picture"] = file_icon(
    '<rect x="4" y="6" width="8" height="7" rx="0.8" fill="#dff0fb" stroke="#2f6fd6" stroke-width="0.7"/>\n'
    '<circle cx="10" cy="8" r="0.9" fill="#e6a91c"/>\n'
    '<path d="M4.4 12.6 L6.8 9.4 L8.5 11.4 L9.6 10.2 L11.6 12.6 Z" fill="#2e9e58"/>\n')
ICONS["file-other"] = file_icon(
    '<path d="M5 8 H11 M5 10 H11 M5 12 H9" stroke="#c9ced8" stroke-width="1"/>\n')


def main():
    os.makedirs(OUT, exist_ok=True)
    for name in os.listdir(OUT):
        if name.endswith(".svg"):
            os.remove(os.path.join(OUT, name))
    for key, text in sorted(ICONS.items()):
        with open(os.path.join(OUT, key + ".svg"), "w", encoding="utf-8") as f:
            f.write(text)
    lines = ['<RCC>', '  <qresource prefix="/kirune/icons">']
    lines += ['    <file alias="%s.svg">svg/%s.svg</file>' % (k, k) for k in sorted(ICONS)]
    lines += ['  </qresource>', '</RCC>', '']
    with open(os.path.join(ICONS_DIR, "icons.qrc"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines))
    # The desktop entry's icon is the same picture.
    with open(os.path.join(ROOT, "packaging", "kirune.svg"), "w", encoding="utf-8") as f:
        f.write(ICONS["app-kirune"].replace('width="32" height="32"', 'width="64" height="64"', 1))
    # The head pictures of the talk window and the room's member list are
    # the same people, as 32 x 32 files beside the program (needs
    # rsvg-convert, Debian: librsvg2-bin; skipped without it).
    images = os.path.join(ROOT, "data", "images")
    if shutil.which("rsvg-convert"):
        for key, name in (("user-male", "Man.Png"), ("user-male-offline", "Man_.Png"),
                          ("user-female", "WoMan.Png"), ("user-female-offline", "WoMan_.Png")):
            subprocess.run(["rsvg-convert", "-w", "32", "-h", "32", "-o", os.path.join(images, name),
                            os.path.join(OUT, key + ".svg")], check=True)
    else:
        print("rsvg-convert missing: head pictures not written")
    print("wrote %d icons" % len(ICONS))


if __name__ == "__main__":
    main()
