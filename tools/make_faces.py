#!/usr/bin/env python3
"""The 120 face pictures of the face chooser and of every message.

Each face is drawn here as SVG (src/widgets/resources/faces/svg/01.svg ..
120.svg, kept as the source) from a few parts: the head and its colour, the
eyes, the mouth and an extra (tears, blush, sweat, a heart ...). The faces
travel between clients by file name ("07.Gif"), so the shipped pictures are
GIF files of those names in data/images/face; they are drawn at 48 x 48 and
shown at 24 x 24, which keeps them sharp on screens at twice the density.

Writes the SVG sources, the GIF files and the chooser page Face.html. Needs
rsvg-convert (Debian: librsvg2-bin) and ImageMagick's convert for the GIF
step; with --svg-only it writes the SVG sources alone.

    python3 tools/make_faces.py [--svg-only] [<repo>/data]

The drawings are this project's own work and ship under the project's
licence."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FACES_DIR = os.path.join(ROOT, "src", "widgets", "resources", "faces")
SIZE = 48      # drawn
SHOWN = 24     # shown in the panes

INK = "#5b3416"
WHITE = "#ffffff"
TONGUE = "#f0637a"
MOUTH_IN = "#8a2c1c"
BLUE_TEAR = "#5ab4f5"
BLUSH = "#ff8c9a"

HEADS = {
    "y": ("#fff176", "#fbc02d", "#e09a12"),   # yellow
    "r": ("#ff9a7a", "#ee4c32", "#c0341e"),   # red: angry
    "g": ("#d6ee8a", "#9ccc3c", "#7a9e22"),   # green: sick
    "b": ("#cfe6ff", "#8fb8ec", "#5f8cc8"),   # pale blue: afraid, cold
    "p": ("#ffd0e4", "#ff9ac4", "#e06a9c"),   # pink: in love
}


def head(colour):
    top, base, rim = HEADS[colour]
    defs = ('<radialGradient id="h" cx="0.4" cy="0.32" r="0.75">'
            '<stop offset="0" stop-color="%s"/><stop offset="1" stop-color="%s"/></radialGradient>' % (top, base))
    body = ('<circle cx="24" cy="25" r="21" fill="url(#h)" stroke="%s" stroke-width="1.6"/>\n'
            '<ellipse cx="18" cy="12.5" rx="8" ry="3.6" fill="#ffffff" opacity="0.35"/>\n' % rim)
    return defs, body


def mirror(part):
    """The same shape for the right eye (drawn for the left, x around 17)."""
    return part + '<g transform="translate(48 0) scale(-1 1)">%s</g>\n' % part

# ---------------------------------------------------------------- eyes

def eyes(kind):
    ink = 'fill="%s"' % INK
    stroke = 'fill="none" stroke="%s" stroke-linecap="round" stroke-linejoin="round"' % INK
    if kind == "dot":
        return mirror('<ellipse cx="17" cy="21" rx="2.6" ry="3.4" %s/>\n' % ink)
    if kind == "happy":
        return mirror('<path d="M13 22.5 Q17 16.5 21 22.5" %s/>\n' % stroke)
    if kind == "closed":
        return mirror('<path d="M13 20 Q17 25 21 20" %s/>\n' % stroke)
    if kind == "line":
        return mirror('<path d="M13.5 21 H20.5" %s/>\n' % stroke)
    if kind == "wink":
        return ('<ellipse cx="17" cy="21" rx="2.6" ry="3.4" %s/>\n'
                '<path d="M27 21.5 Q31 17 35 21.5" %s/>\n' % (ink, stroke))
    if kind == "wide":
        return mirror('<ellipse cx="17" cy="20.5" rx="5" ry="5.6" fill="#ffffff" stroke="%s" stroke-width="1.4"/>\n'
                      '<circle cx="17.5" cy="21.5" r="2.6" %s/>\n'
                      '<circle cx="18.4" cy="20.4" r="0.9" fill="#ffffff"/>\n' % (INK, ink))
    if kind == "heart":
        return mirror('<path d="M17 26 L11.8 20.6 Q10 18.2 12.3 16.4 Q14.8 15 17 17.8 Q19.2 15 21.7 16.4 '
                      'Q24 18.2 22.2 20.6 Z" fill="#e8283c" stroke="#a8101e" stroke-width="0.8"/>\n'
                      '<ellipse cx="13.6" cy="18.4" rx="1.2" ry="0.8" fill="#ffffff" opacity="0.8"/>\n')
    if kind == "star":
        return mirror('<path d="M17 15 L18.7 19 L23 19.4 L19.7 22.2 L20.7 26.4 L17 24.1 L13.3 26.4 L14.3 22.2 '
                      'L11 19.4 L15.3 19 Z" fill="#ffdd33" stroke="#d08a00" stroke-width="0.9" '
                      'stroke-linejoin="round"/>\n')
    if kind == "x":
        return mirror('<path d="M14 18 L20 24 M20 18 L14 24" %s/>\n' % stroke)
    if kind == "spiral":
        return mirror('<path d="M17 21 m0 -0.8 a0.8 0.8 0 1 1 -0.8 0.8 a1.8 1.8 0 1 1 1.8 1.8 '
                      'a2.8 2.8 0 1 1 2.8 -2.8 a3.8 3.8 0 1 1 -3.8 -3.8" fill="none" stroke="%s" '
                      'stroke-width="1.4" stroke-linecap="round"/>\n' % INK)
    if kind == "shades":
        return ('<path d="M9 17 H39 V19 Q39 26 32.5 26 Q27 26 26 20 H22 Q21 26 15.5 26 Q9 26 9 19 Z" '
                'fill="#1d1d28" stroke="#000000" stroke-width="0.8"/>\n'
                '<path d="M12 19.5 L15 18.5 M29 19.5 L32 18.5" stroke="#ffffff" stroke-width="1.3" '
                'stroke-linecap="round" opacity="0.7"/>\n')
    if kind == "angry":
        return mirror('<ellipse cx="17.5" cy="22.5" rx="2.4" ry="3" %s/>\n'
                      '<path d="M11.5 15.5 L21 19" %s/>\n' % (ink, stroke))
    if kind == "worried":
        return mirror('<ellipse cx="17" cy="22" rx="2.4" ry="3.1" %s/>\n'
                      '<path d="M12 17 Q16 14.5 20.5 15" %s stroke-width="2"/>\n' % (ink, stroke))
    if kind == "sparkle":
        return mirror('<ellipse cx="17" cy="21" rx="4.4" ry="5.2" %s/>\n'
                      '<circle cx="18.4" cy="19" r="1.8" fill="#ffffff"/>\n'
                      '<circle cx="15.6" cy="23.4" r="0.9" fill="#ffffff"/>\n' % ink)
    if kind == "roll":
        return mirror('<ellipse cx="17" cy="21" rx="4.6" ry="5" fill="#ffffff" stroke="%s" stroke-width="1.4"/>\n'
                      '<ellipse cx="17" cy="17.6" rx="2.4" ry="1.6" %s/>\n' % (INK, ink))
    if kind == "side":
        return mirror('<ellipse cx="17" cy="21" rx="4.6" ry="4" fill="#ffffff" stroke="%s" stroke-width="1.4"/>\n'
                      '<circle cx="19.6" cy="21.2" r="2.1" %s/>\n' % (INK, ink))
    if kind == "sleepy":
        return mirror('<path d="M12.5 21 H21.5" %s/>\n'
                      '<path d="M13.5 21 Q17 25.5 20.5 21" fill="%s"/>\n' % (stroke, INK))
    if kind == "squeeze":
        return mirror('<path d="M13.5 17.5 L20 21 L13.5 24.5" %s/>\n' % stroke)
    if kind == "coin":
        return mirror('<circle cx="17" cy="21" r="4.6" fill="#ffd54a" stroke="#c08a00" stroke-width="1.2"/>\n'
                      '<path d="M17 18.2 V23.8 M15.2 19.6 H18.8" stroke="#c08a00" stroke-width="1.2" '
                      'stroke-linecap="round"/>\n')
    if kind == "tiny":
        return mirror('<circle cx="17" cy="21.5" r="1.7" %s/>\n' % ink)
    if kind == "cry":
        return mirror('<path d="M13 22 Q17 18.5 21 22" %s/>\n'
                      '<path d="M15 23.5 Q13.5 31 15 38 H19 Q20.5 31 19 23.5 Z" fill="%s" opacity="0.9"/>\n'
                      % (stroke, BLUE_TEAR))
    if kind == "glasses":
        return mirror('<circle cx="17" cy="21" r="5.2" fill="#ffffff" fill-opacity="0.45" stroke="%s" '
                      'stroke-width="1.6"/>\n<circle cx="17" cy="21.5" r="2" %s/>\n' % (INK, ink)) + \
            '<path d="M22.2 20.5 Q24 19 25.8 20.5" fill="none" stroke="%s" stroke-width="1.6"/>\n' % INK
    raise KeyError(kind)

# ---------------------------------------------------------------- mouths

def mouth(kind):
    stroke = 'fill="none" stroke="%s" stroke-linecap="round" stroke-linejoin="round"' % INK
    if kind == "smile":
        return '<path d="M16 31 Q24 38 32 31" %s/>\n' % stroke
    if kind == "tinysmile":
        return '<path d="M20.5 32 Q24 35 27.5 32" %s/>\n' % stroke
    if kind == "open":
        return ('<path d="M15 30 Q24 30 33 30 Q32 40 24 40 Q16 40 15 30 Z" fill="%s" stroke="%s" stroke-width="1.6" '
                'stroke-linejoin="round"/>\n<path d="M19 37.2 Q24 34.5 29 37.2 Q27 39.6 24 39.6 Q21 39.6 19 37.2 Z" '
                'fill="%s"/>\n' % (MOUTH_IN, INK, TONGUE))
    if kind == "grin":
        return ('<path d="M13.5 29.5 H34.5 Q33.5 38.5 24 38.5 Q14.5 38.5 13.5 29.5 Z" fill="#ffffff" stroke="%s" '
                'stroke-width="1.6" stroke-linejoin="round"/>\n'
                '<path d="M14.5 33 H33.5 M19 29.5 V37.5 M24 29.5 V38.5 M29 29.5 V37.5" stroke="%s" '
                'stroke-width="0.9"/>\n' % (INK, INK))
    if kind == "laugh":
        return ('<path d="M12 28 H36 Q35 42 24 42 Q13 42 12 28 Z" fill="%s" stroke="%s" stroke-width="1.6" '
                'stroke-linejoin="round"/>\n<path d="M13 28.3 H35 V30.5 H13 Z" fill="#ffffff"/>\n'
                '<path d="M17.5 38.5 Q24 34 30.5 38.5 Q28 41.8 24 41.8 Q20 41.8 17.5 38.5 Z" fill="%s"/>\n'
                % (MOUTH_IN, INK, TONGUE))
    if kind == "tongue":
        return ('<path d="M16 31 Q24 36 32 31" %s/>\n'
                '<path d="M21.5 33.4 Q21.5 40.5 25.5 40.5 Q29 40.5 28.6 33 Q25 34.6 21.5 33.4 Z" fill="%s" '
                'stroke="%s" stroke-width="1.2"/>\n<path d="M25.2 34.5 V38" stroke="#c83c52" stroke-width="0.9"/>\n'
                % (stroke, TONGUE, INK))
    if kind == "o":
        return '<ellipse cx="24" cy="34" rx="3.2" ry="3.8" fill="%s" stroke="%s" stroke-width="1.6"/>\n' % (MOUTH_IN, INK)
    if kind == "bigo":
        return '<ellipse cx="24" cy="34.5" rx="5.6" ry="6.6" fill="%s" stroke="%s" stroke-width="1.6"/>\n' % (MOUTH_IN, INK)
    if kind == "flat":
        return '<path d="M17 33.5 H31" %s/>\n' % stroke
    if kind == "frown":
        return '<path d="M16 36.5 Q24 29.5 32 36.5" %s/>\n' % stroke
    if kind == "wavy":
        return '<path d="M15 34 Q17.25 31 19.5 34 T24 34 T28.5 34 T33 34" %s stroke-width="2.2"/>\n' % stroke
    if kind == "kiss":
        return ('<path d="M22 29.5 Q27.5 30.5 23.5 33 Q28 35 22.5 37" %s stroke-width="2.2"/>\n' % stroke)
    if kind == "zip":
        return ('<path d="M15 33.5 H33" %s/>\n<path d="M18 31 V36 M22 31 V36 M26 31 V36 M30 31 V36" '
                'stroke="%s" stroke-width="1.4" stroke-linecap="round"/>\n' % (stroke, INK))
    if kind == "smirk":
        return '<path d="M19 33.5 Q27 35 32 30" %s/>\n' % stroke
    if kind == "cat":
        return '<path d="M16.5 31.5 Q20.25 36.5 24 32 Q27.75 36.5 31.5 31.5" %s stroke-width="2.2"/>\n' % stroke
    if kind == "teeth":
        return ('<rect x="14.5" y="30" width="19" height="7.5" rx="3.5" fill="#ffffff" stroke="%s" '
                'stroke-width="1.6"/>\n<path d="M14.5 33.75 H33.5 M19.25 30 V37.5 M24 30 V37.5 M28.75 30 V37.5" '
                'stroke="%s" stroke-width="0.9"/>\n' % (INK, INK))
    if kind == "bawl":
        return ('<path d="M14 39.5 Q15 29 24 29 Q33 29 34 39.5 Z" fill="%s" stroke="%s" stroke-width="1.6" '
                'stroke-linejoin="round"/>\n<path d="M18.5 39.4 Q24 35.5 29.5 39.4 Z" fill="%s"/>\n'
                % (MOUTH_IN, INK, TONGUE))
    if kind == "drool":
        return ('<path d="M17 31 Q24 37 31 31" %s/>\n'
                '<path d="M28.5 33.5 Q27.2 37.5 28.8 39.2 Q30.5 37.5 29.4 33.2 Z" fill="%s" stroke="#3d8fd0" '
                'stroke-width="0.6"/>\n' % (stroke, BLUE_TEAR))
    if kind == "sad":
        return '<path d="M19 35.5 Q24 31.5 29 35.5" %s/>\n' % stroke
    if kind == "whistle":
        return ('<ellipse cx="27" cy="33.5" rx="2.4" ry="2.6" fill="%s" stroke="%s" stroke-width="1.4"/>\n'
                % (MOUTH_IN, INK))
    if kind == "vomit":
        return ('<path d="M17 30 Q24 27 31 30 Q32 36 28 37 Q29 43 24 44.5 Q19 43 20 37 Q16 36 17 30 Z" '
                'fill="#7cc242" stroke="#4f8a1e" stroke-width="1.2"/>\n')
    raise KeyError(kind)

# ---------------------------------------------------------------- extras

def extra(kind):
    if kind == "":
        return ""
    if kind == "blush":
        return mirror('<ellipse cx="11.5" cy="29" rx="3.8" ry="2.2" fill="%s" opacity="0.75"/>\n' % BLUSH)
    if kind == "sweat":
        return ('<path d="M38.5 9 Q42.8 15 42 17.6 Q40.8 20.4 38 19.4 Q35.6 18.2 36.4 15.4 Q37 12.8 38.5 9 Z" '
                'fill="%s" stroke="#2e86cc" stroke-width="1"/>\n'
                '<ellipse cx="38" cy="16.2" rx="0.8" ry="1.5" fill="#ffffff" opacity="0.8"/>\n' % BLUE_TEAR)
    if kind == "tear":
        return ('<path d="M14.5 26 Q11.8 30.5 12.4 32.2 Q13.2 34 15 33.6 Q16.8 33 16.6 31 Q16.4 29 14.5 26 Z" '
                'fill="%s" stroke="#2e86cc" stroke-width="0.8"/>\n' % BLUE_TEAR)
    if kind == "vein":
        return ('<path d="M34.5 8.5 Q37.5 8.5 37.5 5.5 M40.5 5.5 Q40.5 8.5 43.5 8.5 M43.5 11.5 Q40.5 11.5 40.5 14.5 '
                'M37.5 14.5 Q37.5 11.5 34.5 11.5" fill="none" stroke="#d81b1b" stroke-width="2" '
                'stroke-linecap="round"/>\n')
    if kind == "zzz":
        return ('<path d="M33 4.5 H38.5 L33 10 H38.5 M39.5 11 H43 L39.5 14.5 H43" fill="none" stroke="#5a7fc0" '
                'stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round"/>\n')
    if kind == "heart":
        return ('<path d="M39 17 L34.6 12.6 Q33 10.6 35 9.2 Q37 8 39 10.4 Q41 8 43 9.2 Q45 10.6 43.4 12.6 Z" '
                'fill="#e8283c" stroke="#a8101e" stroke-width="0.7"/>\n')
    if kind == "question":
        return ('<path d="M36.5 6.8 Q37 3.6 40.2 3.6 Q43.5 3.8 43.3 6.8 Q43.1 8.8 40.6 9.8 V11.8" fill="none" '
                'stroke="#2f6fd6" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>\n'
                '<circle cx="40.6" cy="14.6" r="1.3" fill="#2f6fd6"/>\n')
    if kind == "exclaim":
        return ('<path d="M41 3.5 V10.5" stroke="#e53935" stroke-width="2.6" stroke-linecap="round"/>\n'
                '<circle cx="41" cy="14.4" r="1.5" fill="#e53935"/>\n')
    if kind == "sparkles":
        return ('<path d="M40.5 4 L41.6 7.4 L45 8.5 L41.6 9.6 L40.5 13 L39.4 9.6 L36 8.5 L39.4 7.4 Z" '
                'fill="#ffd21f" stroke="#d08a00" stroke-width="0.6" stroke-linejoin="round"/>\n'
                '<path d="M6.5 8 L7.2 10 L9.2 10.7 L7.2 11.4 L6.5 13.4 L5.8 11.4 L3.8 10.7 L5.8 10 Z" '
                'fill="#ffd21f" stroke="#d08a00" stroke-width="0.5" stroke-linejoin="round"/>\n')
    if kind == "bandage":
        return ('<g transform="rotate(-30 34 11)"><rect x="27" y="8" width="14" height="6" rx="2.5" fill="#f6d7b0" '
                'stroke="#b98a55" stroke-width="0.9"/><rect x="32" y="8" width="4" height="6" fill="#e8bd8a"/></g>\n')
    if kind == "gloom":
        return ('<path d="M14 6.5 V13 M19 5 V12 M24 4.6 V11.5 M29 5 V12 M34 6.5 V13" stroke="#5a6fb0" '
                'stroke-width="1.6" stroke-linecap="round" opacity="0.8"/>\n')
    if kind == "halo":
        return ('<ellipse cx="24" cy="4.6" rx="11" ry="3" fill="none" stroke="#ffcf33" stroke-width="2.2"/>\n')
    if kind == "horns":
        return mirror('<path d="M8.5 13.5 Q4.5 6 7 2.5 Q9.5 7.5 14.5 8.5 Z" fill="#c62828" stroke="#8e1010" '
                      'stroke-width="0.8" stroke-linejoin="round"/>\n')
    if kind == "steam":
        return mirror('<path d="M5.5 31 Q2 29 3.2 26 Q1 23.5 3.8 21.5" fill="none" stroke="#9aa4b4" stroke-width="1.8" '
                      'stroke-linecap="round"/>\n')
    if kind == "note":
        return ('<path d="M37 16.5 V7.5 L43.5 6 V14.5" fill="none" stroke="#2f6fd6" stroke-width="1.5" '
                'stroke-linejoin="round"/>\n<ellipse cx="35.4" cy="16.6" rx="2" ry="1.5" fill="#2f6fd6"/>\n'
                '<ellipse cx="41.9" cy="14.7" rx="2" ry="1.5" fill="#2f6fd6"/>\n')
    if kind == "bubble":
        return ('<circle cx="32" cy="31" r="4" fill="#d6f0ff" fill-opacity="0.8" stroke="#5ab4f5" stroke-width="1"/>\n'
                '<circle cx="30.8" cy="29.8" r="0.9" fill="#ffffff"/>\n')
    if kind == "finger":
        return ('<rect x="21.6" y="26" width="4.8" height="14" rx="2.4" fill="#ffd08a" stroke="#b98a55" '
                'stroke-width="1"/>\n')
    if kind == "fist":
        return ('<rect x="33" y="31" width="11" height="10" rx="3.5" fill="#ffd08a" stroke="#b98a55" stroke-width="1"/>\n'
                '<path d="M35.8 31.4 V35.5 M38.6 31.4 V35.5 M41.4 31.4 V35.5" stroke="#b98a55" stroke-width="0.9"/>\n')
    if kind == "wave":
        return ('<g transform="rotate(18 39 30)"><rect x="35" y="23" width="9" height="12" rx="3.5" fill="#ffd08a" '
                'stroke="#b98a55" stroke-width="1"/><path d="M37.2 23.4 V28 M39.5 23.2 V28 M41.8 23.4 V28" '
                'stroke="#b98a55" stroke-width="0.8"/></g>\n'
                '<path d="M44.5 20 Q46.5 23 45 26" fill="none" stroke="#9aa4b4" stroke-width="1.2" '
                'stroke-linecap="round"/>\n')
    if kind == "thumb":
        return ('<path d="M34 31 H37 V27.5 Q37 24.5 39.5 24.5 Q40.5 24.5 40.5 26.5 V30 H44 Q45.5 30 45.3 31.6 '
                'L44.5 39 Q44.3 40.5 42.8 40.5 H34 Z" fill="#ffd08a" stroke="#b98a55" stroke-width="1" '
                'stroke-linejoin="round"/>\n')
    if kind == "flame":
        return ('<path d="M24 1.5 Q30 7 27.5 11.5 Q31 10 30.5 6.5 Q35 12 30 16 H18 Q13 12 17.5 6.5 Q17 10 20.5 11.5 '
                'Q18 7 24 1.5 Z" fill="#ff7a1a" stroke="#d84315" stroke-width="0.8" stroke-linejoin="round"/>\n')
    if kind == "cold":
        return ('<path d="M40 4 V14 M35.7 6.5 L44.3 11.5 M35.7 11.5 L44.3 6.5" stroke="#6fb8f0" stroke-width="1.5" '
                'stroke-linecap="round"/>\n')
    if kind == "flower":
        return ('<g fill="#ff7eb0" stroke="#d6457f" stroke-width="0.6">'
                '<circle cx="40" cy="5.5" r="2.4"/><circle cx="43.4" cy="8" r="2.4"/><circle cx="42.1" cy="11.9" r="2.4"/>'
                '<circle cx="37.9" cy="11.9" r="2.4"/><circle cx="36.6" cy="8" r="2.4"/></g>'
                '<circle cx="40" cy="9" r="1.8" fill="#ffd21f"/>\n')
    if kind == "cheeks":
        return mirror('<path d="M8.5 28 L11 30 M11.5 27 L14 29 M14.5 26.5 L16.5 28.5" stroke="#ff6f80" '
                      'stroke-width="1.2" stroke-linecap="round"/>\n')
    raise KeyError(kind)

# ---------------------------------------------------------------- the 120 faces
# (eyes, mouth, extra, head colour), in chooser order: the everyday faces
# first, then the stronger feelings, then the playful ones.

FACES = [
    ("dot", "smile", "", "y"),            # 01 smile
    ("worried", "wavy", "", "y"),         # 02 pout
    ("heart", "smile", "", "y"),          # 03 in love
    ("wide", "flat", "", "y"),            # 04 blank stare
    ("shades", "smirk", "", "y"),         # 05 proud
    ("cry", "frown", "", "y"),            # 06 tears
    ("closed", "tinysmile", "blush", "y"),  # 07 shy
    ("dot", "zip", "", "y"),              # 08 lips sealed
    ("sleepy", "o", "zzz", "y"),          # 09 asleep
    ("cry", "bawl", "", "y"),             # 10 bawling
    ("line", "flat", "sweat", "y"),       # 11 awkward
    ("angry", "teeth", "vein", "r"),      # 12 furious
    ("wink", "tongue", "", "y"),          # 13 cheeky
    ("happy", "grin", "", "y"),           # 14 toothy grin
    ("wide", "bigo", "", "y"),            # 15 astonished
    ("worried", "frown", "", "y"),        # 16 sad
    ("shades", "flat", "", "y"),          # 17 cool
    ("worried", "sad", "sweat", "b"),     # 18 cold sweat
    ("squeeze", "teeth", "vein", "y"),    # 19 going crazy
    ("x", "vomit", "", "g"),              # 20 sick
    ("happy", "cat", "", "y"),            # 21 giggle
    ("sparkle", "tinysmile", "blush", "y"),  # 22 cute
    ("roll", "flat", "", "y"),            # 23 eye roll
    ("side", "smirk", "", "y"),           # 24 haughty
    ("dot", "drool", "", "y"),            # 25 hungry
    ("sleepy", "flat", "bubble", "y"),    # 26 drowsy
    ("wide", "bigo", "exclaim", "b"),     # 27 terrified
    ("line", "tinysmile", "sweat", "y"),  # 28 phew
    ("closed", "open", "", "y"),          # 29 beaming
    ("closed", "whistle", "note", "y"),   # 30 carefree
    ("angry", "flat", "flame", "y"),      # 31 determined
    ("angry", "wavy", "steam", "r"),      # 32 cursing
    ("worried", "flat", "question", "y"),  # 33 puzzled
    ("wide", "flat", "finger", "y"),      # 34 hush
    ("spiral", "wavy", "", "y"),          # 35 dizzy
    ("squeeze", "frown", "sweat", "g"),   # 36 tormented
    ("line", "sad", "gloom", "b"),        # 37 down on luck
    ("x", "bigo", "", "b"),               # 38 knocked out
    ("angry", "grin", "fist", "y"),       # 39 knock knock
    ("happy", "open", "wave", "y"),       # 40 bye
    ("dot", "smile", "sweat", "y"),       # 41 wipe sweat
    ("roll", "wavy", "", "y"),            # 42 picking nose
    ("happy", "smile", "thumb", "y"),     # 43 thumbs up
    ("closed", "laugh", "tear", "y"),     # 44 tears of joy
    ("side", "tinysmile", "", "y"),       # 45 sly
    ("line", "smirk", "", "y"),           # 46 smug
    ("dot", "o", "", "y"),                # 47 oh
    ("worried", "bigo", "sweat", "y"),    # 48 shocked
    ("cry", "sad", "", "b"),              # 49 wronged
    ("tiny", "frown", "tear", "y"),       # 50 about to cry
    ("angry", "smirk", "horns", "r"),     # 51 little devil
    ("closed", "smile", "halo", "y"),     # 52 angel
    ("heart", "kiss", "", "y"),           # 53 kiss
    ("wink", "kiss", "heart", "y"),       # 54 blow a kiss
    ("star", "open", "sparkles", "y"),    # 55 star struck
    ("coin", "grin", "", "y"),            # 56 money eyes
    ("glasses", "smile", "", "y"),        # 57 nerd
    ("glasses", "o", "question", "y"),    # 58 studying
    ("wink", "grin", "", "y"),            # 59 wink grin
    ("happy", "laugh", "", "y"),          # 60 big laugh
    ("closed", "laugh", "sparkles", "y"),  # 61 delighted
    ("sparkle", "open", "", "y"),         # 62 excited
    ("heart", "grin", "blush", "p"),      # 63 smitten
    ("closed", "cat", "blush", "y"),      # 64 content
    ("happy", "tongue", "", "y"),         # 65 yummy
    ("squeeze", "tongue", "", "y"),       # 66 silly
    ("x", "tongue", "", "y"),             # 67 goofy
    ("spiral", "open", "", "y"),          # 68 giddy
    ("line", "wavy", "", "g"),            # 69 queasy
    ("tiny", "flat", "", "y"),            # 70 neutral
    ("dot", "flat", "", "y"),             # 71 speechless
    ("line", "frown", "", "y"),           # 72 unhappy
    ("angry", "frown", "", "y"),          # 73 annoyed
    ("angry", "bawl", "steam", "r"),      # 74 raging
    ("angry", "zip", "vein", "y"),        # 75 holding it in
    ("worried", "teeth", "", "y"),        # 76 grimace
    ("wide", "teeth", "sweat", "y"),      # 77 yikes
    ("wide", "o", "cold", "b"),           # 78 freezing
    ("sleepy", "wavy", "", "y"),          # 79 bored
    ("sleepy", "smile", "", "y"),         # 80 relieved
    ("sleepy", "smirk", "", "y"),         # 81 unimpressed
    ("closed", "flat", "zzz", "y"),       # 82 dozing
    ("worried", "o", "", "y"),            # 83 concerned
    ("worried", "smile", "", "y"),        # 84 hopeful
    ("worried", "tinysmile", "tear", "y"),  # 85 touched
    ("cry", "smile", "", "y"),            # 86 happy tears
    ("cry", "wavy", "", "y"),             # 87 sobbing
    ("sparkle", "frown", "", "y"),        # 88 puppy eyes
    ("sparkle", "kiss", "blush", "y"),    # 89 sweetheart
    ("dot", "cat", "cheeks", "y"),        # 90 cheerful
    ("happy", "smile", "blush", "y"),     # 91 pleased
    ("happy", "o", "", "y"),              # 92 wow
    ("happy", "grin", "sparkles", "y"),   # 93 proud of you
    ("dot", "grin", "", "y"),             # 94 nervous grin
    ("dot", "open", "", "y"),             # 95 glad
    ("dot", "laugh", "", "y"),            # 96 roaring laugh
    ("dot", "tongue", "", "y"),           # 97 teasing
    ("dot", "frown", "", "y"),            # 98 disappointed
    ("dot", "whistle", "note", "y"),      # 99 whistling
    ("side", "flat", "sweat", "y"),       # 100 shifty
    ("side", "whistle", "", "y"),         # 101 innocent look
    ("roll", "smirk", "", "y"),           # 102 whatever
    ("roll", "o", "", "y"),               # 103 thinking
    ("wide", "smile", "", "y"),           # 104 amazed
    ("wide", "frown", "", "b"),           # 105 scared
    ("shades", "grin", "sparkles", "y"),  # 106 showing off
    ("shades", "o", "", "y"),             # 107 impressed
    ("star", "grin", "", "y"),            # 108 dazzled
    ("star", "smile", "", "y"),           # 109 starry
    ("coin", "smile", "sparkles", "y"),   # 110 jackpot
    ("heart", "open", "heart", "p"),      # 111 adoring
    ("heart", "tinysmile", "flower", "y"),  # 112 with a flower
    ("closed", "kiss", "heart", "p"),     # 113 smooch
    ("wink", "smile", "", "y"),           # 114 wink
    ("wink", "cat", "", "y"),             # 115 playful
    ("squeeze", "laugh", "", "y"),        # 116 cracking up
    ("squeeze", "open", "", "y"),         # 117 yay
    ("x", "frown", "bandage", "y"),       # 118 hurt
    ("tiny", "sad", "gloom", "y"),        # 119 gloomy
    ("happy", "smile", "flower", "y"),    # 120 thank you
]


def face_svg(n):
    e, m, x, c = FACES[n - 1]
    defs, body = head(c)
    # Eye and mouth lines are 2.6 units wide unless a part says otherwise.
    features = '<g stroke-width="2.6">\n' + eyes(e) + mouth(m) + '</g>\n'
    # Hands go in front of the face; everything else behind the features.
    if x in ("finger", "fist", "wave", "thumb"):
        text = body + features + extra(x)
    else:
        text = body + extra(x) + features
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 48 48">\n'
            '<defs>%s</defs>\n%s</svg>\n') % (SIZE, SIZE, defs, text)

# ---------------------------------------------------------------- PNG in, PNG out

def read_png_rgba(path):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, w, h = 8, b"", 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            w, h, depth, ctype = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and ctype == 6, "rsvg-convert writes 8-bit RGBA"
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = w * 4
    rows, prev = [], bytearray(stride)
    for y in range(h):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if f == 1:
                line[i] = (line[i] + a) & 0xFF
            elif f == 2:
                line[i] = (line[i] + b) & 0xFF
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append(line)
        prev = line
    return w, h, rows


def write_png(path, w, h, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + bytes(r) for r in rows)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def matte_on_white(rows):
    """GIF has one transparent colour: the edge pixels are blended onto
    white (the panes' background) and only the clearly outside ones stay
    transparent."""
    out = []
    for r in rows:
        line = bytearray(len(r))
        for i in range(0, len(r), 4):
            a = r[i + 3]
            if a < 90:
                line[i:i + 4] = b"\xff\xff\xff\x00"
            else:
                for k in range(3):
                    line[i + k] = (r[i + k] * a + 255 * (255 - a)) // 255
                line[i + 3] = 255
        out.append(line)
    return out

# ---------------------------------------------------------------- main

def chooser_page():
    cells = ['<a href="%s"><img src="%s" width="%d" height="%d" alt=""></a>' % (n, n, SHOWN, SHOWN)
             for n in ("%02d.Gif" % i for i in range(1, 121))]
    rows = ["<tr>" + "".join("<td>%s</td>" % c for c in cells[i:i + 15]) + "</tr>" for i in range(0, 120, 15)]
    return ("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><style>\n"
            "body{margin:0;background:#fff}table{border-collapse:collapse}\n"
            "td{width:30px;height:29px;padding:0;text-align:center;border:1px solid #e4e4e4}\n"
            "td:hover{background:#dde8f6}img{border:0;vertical-align:middle}\n"
            "</style></head><body><table>\n" + "\n".join(rows) + "\n</table></body></html>\n")


def main(argv):
    assert len(FACES) == 120 and len(set(FACES)) == 120, "120 different faces"
    svg_only = "--svg-only" in argv
    args = [a for a in argv if not a.startswith("--")]
    data = args[0] if args else os.path.join(ROOT, "data")
    src = os.path.join(FACES_DIR, "svg")
    os.makedirs(src, exist_ok=True)
    for n in range(1, 121):
        with open(os.path.join(src, "%02d.svg" % n), "w", encoding="utf-8") as f:
            f.write(face_svg(n))
    if svg_only:
        print("wrote 120 face drawings")
        return
    faces = os.path.join(data, "images", "face")
    os.makedirs(faces, exist_ok=True)
    for tool in ("rsvg-convert", "convert"):
        if not shutil.which(tool):
            sys.exit("make_faces: %s is missing (apt-get install librsvg2-bin imagemagick)" % tool)
    with tempfile.TemporaryDirectory() as tmp:
        for n in range(1, 121):
            png = os.path.join(tmp, "%02d.png" % n)
            subprocess.run(["rsvg-convert", "-w", str(SIZE), "-h", str(SIZE), "-o", png,
                            os.path.join(src, "%02d.svg" % n)], check=True)
            w, h, rows = read_png_rgba(png)
            flat = os.path.join(tmp, "%02d-flat.png" % n)
            write_png(flat, w, h, matte_on_white(rows))
            subprocess.run(["convert", flat, "+dither", "-colors", "255", "GIF:" + os.path.join(faces, "%02d.Gif" % n)],
                           check=True)
    with open(os.path.join(faces, "Face.html"), "w", encoding="utf-8") as f:
        f.write(chooser_page())
    print("wrote 120 faces and the chooser page into", faces)


if __name__ == "__main__":
    main(sys.argv[1:])
