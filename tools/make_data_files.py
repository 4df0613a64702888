#!/usr/bin/env python3
"""Writes the small picture and sound files shipped in data/: the waiting
picture, the notice-area glyph and the four message sounds. (The 120 faces
and their chooser page are drawn by tools/make_faces.py, the head pictures by tools/make_icons.py.)
Plain standard library; run it again after changing a drawing
(python3 tools/make_data_files.py [<repo>/data])."""
import math
import os
import struct
import sys
import wave
import zlib

# ---------------------------------------------------------------- GIF

def lzw_literals(indices, min_code_size):
    """LZW stream made of literal codes only, with a clear code often enough
    that the decoder's table never grows past the first code size."""
    clear = 1 << min_code_size
    eoi = clear + 1
    size = min_code_size + 1
    per_clear = clear - 2
    acc = 0
    nbits = 0
    out = bytearray()

    def emit(code):
        nonlocal acc, nbits
        acc |= code << nbits
        nbits += size
        while nbits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8

    for i, px in enumerate(indices):
        if i % per_clear == 0:
            emit(clear)
        emit(px)
    emit(eoi)
    if nbits:
        out.append(acc & 0xFF)
    return bytes(out)


def gif(width, height, palette, frames, delay_cs=0, transparent=None):
    """palette: 16 (r, g, b); frames: lists of palette indices."""
    assert len(palette) == 16
    data = bytearray(b"GIF89a")
    data += struct.pack("<HHBBB", width, height, 0xF3, 0, 0)  # global table, 16 colours
    for r, g, b in palette:
        data += bytes((r, g, b))
    if len(frames) > 1:
        data += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"
    for pixels in frames:
        flags = (2 << 2) | (1 if transparent is not None else 0)  # restore to background
        data += struct.pack("<BBBBHBB", 0x21, 0xF9, 4, flags, delay_cs, transparent or 0, 0)
        data += struct.pack("<BHHHHB", 0x2C, 0, 0, width, height, 0)
        data.append(4)
        stream = lzw_literals(pixels, 4)
        for i in range(0, len(stream), 255):
            chunk = stream[i:i + 255]
            data.append(len(chunk))
            data += chunk
        data.append(0)
    data.append(0x3B)
    return bytes(data)

# ---------------------------------------------------------------- PNG / BMP

def png(width, height, rgba_rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + bytes(row) for row in rgba_rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def bmp(width, height, rgb_rows):
    stride = (width * 3 + 3) & ~3
    body = bytearray()
    for row in reversed(rgb_rows):
        line = bytearray()
        for r, g, b in row:
            line += bytes((b, g, r))
        line += b"\x00" * (stride - len(line))
        body += line
    header = struct.pack("<2sIHHI", b"BM", 54 + len(body), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(body), 2835, 2835, 0, 0)
    return header + info + bytes(body)

# ---------------------------------------------------------------- drawings

def wait_img():
    palette = [(255, 255, 255), (200, 200, 200), (90, 140, 210)] + [(0, 0, 0)] * 13
    frames = []
    for f in range(8):
        px = []
        for y in range(32):
            for x in range(32):
                c = 0
                for k in range(8):
                    a = k * math.pi / 4
                    cx, cy = 16 + 10 * math.cos(a), 16 + 10 * math.sin(a)
                    if (x - cx) ** 2 + (y - cy) ** 2 <= 6:
                        c = 2 if k == f else 1
                px.append(c)
        frames.append(px)
    return gif(32, 32, palette, frames, delay_cs=10, transparent=0)


def collapse_glyph():
    rows = []
    for y in range(16):
        row = []
        for x in range(16):
            on = 3 <= x <= 12 and 3 <= y <= 12 and (x - y in (0, 1) or x + y in (15, 16))
            row.append((60, 60, 60) if on else (236, 233, 216))
        rows.append(row)
    return bmp(16, 16, rows)


def tone(path, parts, rate=22050):
    """parts: (frequency, milliseconds) pairs; short fade at both ends."""
    frames = bytearray()
    for freq, ms in parts:
        n = rate * ms // 1000
        for i in range(n):
            env = min(1.0, i / (rate * 0.005), (n - i) / (rate * 0.02))
            v = 0.35 * env * math.sin(2 * math.pi * freq * i / rate) if freq else 0.0
            frames += struct.pack("<h", int(v * 32767))
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(bytes(frames))

def error_img():
    # Shown in place of a picture that could not be loaded: a grey frame
    # with a red cross.
    palette = [(255, 255, 255), (170, 170, 170), (200, 40, 40)] + [(0, 0, 0)] * 13
    px = []
    for y in range(32):
        for x in range(32):
            c = 0
            if x in (0, 31) or y in (0, 31):
                c = 1
            elif 8 <= x <= 23 and (abs(x - y) <= 1 or abs(x - (31 - y)) <= 1):
                c = 2
            px.append(c)
    return gif(32, 32, palette, [px])


# ---------------------------------------------------------------- main

def main(root):
    images = os.path.join(root, "images")
    sound = os.path.join(root, "Sound")
    for d in (images, sound):
        os.makedirs(d, exist_ok=True)

    def put(path, data):
        with open(path, "wb") as f:
            f.write(data)

    put(os.path.join(images, "WaitImg.gif"), wait_img())
    put(os.path.join(images, "errorimg.gif"), error_img())
    put(os.path.join(images, "Collapse.bmp"), collapse_glyph())

    tone(os.path.join(sound, "PubMes.wav"), [(880, 70)])
    tone(os.path.join(sound, "RoomMes.wav"), [(784, 80), (0, 30), (1046, 110)])
    tone(os.path.join(sound, "CmdMes.wav"), [(660, 90), (0, 25), (880, 90), (0, 25), (1175, 160)])
    tone(os.path.join(sound, "IMMes.wav"), [(988, 60), (0, 20), (1318, 120)])


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1
         else os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "data"))
