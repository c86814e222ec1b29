#!/usr/bin/env bash
# Writes the seed corpora: small valid files from real encoders (ImageMagick,
# Pillow, cjpeg) plus a few hand-laid variants the encoders never write.
# Run once from a build folder that has built vversion_record; the output is
# committed, so the fuzzers start from the same seeds everywhere.
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
BUILD="${1:?usage: make_corpus.sh BUILD_DIR}"
C="$HERE/corpus"
CONVERT=/usr/bin/convert
PY=/usr/bin/python3
TMP="$(mktemp -d)"
trap 'rm -rf "$TMP"' EXIT
rm -f "$C"/{bmp,tga,gif,jpeg,jpeg_split,versinfo}/*
mkdir -p "$C"/{bmp,tga,gif,jpeg,jpeg_split,versinfo}

# A small picture with detail in every channel.
$CONVERT -size 24x16 gradient:red-blue \( -size 24x16 gradient:green-yellow -rotate 90 -resize 24x16\! \) \
    -compose multiply -composite "$TMP/src.png"
# -seed acts only on the generators after it, so it comes first.
$CONVERT -size 9x7 -seed 1 plasma:fractal "$TMP/odd.png" 2>/dev/null || $CONVERT -size 9x7 gradient:white-black "$TMP/odd.png"

# ---- Targa ----
$CONVERT "$TMP/src.png" -type TrueColor -compress none "$C/tga/im-24-bottomup.tga"
$CONVERT "$TMP/odd.png" -type TrueColor -compress none -define tga:image-origin=TopLeft "$C/tga/im-24-odd.tga" 2>/dev/null \
    || $CONVERT "$TMP/odd.png" -type TrueColor -compress none "$C/tga/im-24-odd.tga"
$PY - "$TMP/src.png" "$C/tga" <<'PYEOF'
import struct, sys
from PIL import Image
src, out = sys.argv[1], sys.argv[2]
Image.open(src).convert("RGB").save(out + "/pil-24.tga", compression=None)
im = Image.open(src).convert("RGB").resize((11, 5))
def header(w, h, bits, desc, idlen=0, cmtype=0, cmlen=0, cmbits=0):
    return struct.pack("<BBBHHBHHHHBB", idlen, cmtype, 2, 0, cmlen, cmbits, 0, 0, w, h, bits, desc)
rows = [[im.getpixel((x, y)) for x in range(im.width)] for y in range(im.height)]
def px16(rgb):
    r, g, b = (c >> 3 for c in rgb)
    return struct.pack("<H", (r << 10) | (g << 5) | b)
def px24(rgb):
    return bytes((rgb[2], rgb[1], rgb[0]))
# 16-bit, top-down, with an ID field and a colour map to skip.
with open(out + "/hand-16-topdown-id-map.tga", "wb") as f:
    f.write(header(im.width, im.height, 16, 0x20, idlen=7, cmtype=1, cmlen=3, cmbits=24))
    f.write(b"seed-id" + bytes(9))
    for row in rows: f.write(b"".join(px16(p) for p in row))
# 24-bit, bottom-up, cut off halfway through its rows.
with open(out + "/hand-24-truncated.tga", "wb") as f:
    body = b"".join(b"".join(px24(p) for p in row) for row in reversed(rows))
    f.write(header(im.width, im.height, 24, 0) + body[: len(body) // 2 + 5])
with open(out + "/hand-empty.tga", "wb") as f:
    f.write(header(0, 9, 24, 0))
PYEOF

# ---- Windows bitmaps ----
$CONVERT "$TMP/src.png" -type TrueColor BMP3:"$C/bmp/im-24.bmp"
$CONVERT "$TMP/odd.png" -type TrueColor BMP3:"$C/bmp/im-24-odd.bmp"
$CONVERT "$TMP/src.png" -colors 200 -type Palette BMP3:"$C/bmp/im-8.bmp"
$CONVERT "$TMP/src.png" -colors 200 -type Palette -compress RLE BMP3:"$C/bmp/im-8-rle.bmp"
$CONVERT "$TMP/src.png" -colors 12 -type Palette BMP3:"$C/bmp/im-4.bmp"
$CONVERT "$TMP/src.png" -monochrome BMP3:"$C/bmp/im-1.bmp"
$CONVERT "$TMP/odd.png" -type TrueColor BMP2:"$C/bmp/im-os2-core.bmp"
$CONVERT "$TMP/src.png" -alpha set -channel A -evaluate set 60% +channel BMP:"$C/bmp/im-32-v5-alpha.bmp"
$CONVERT "$TMP/odd.png" -define bmp:subtype=RGB565 BMP:"$C/bmp/im-16-565.bmp"
$CONVERT "$TMP/odd.png" -define bmp:subtype=ARGB1555 BMP:"$C/bmp/im-16-1555.bmp"
$PY - "$TMP/src.png" "$C/bmp" <<'PYEOF'
import struct, sys
from PIL import Image
src, out = sys.argv[1], sys.argv[2]
im = Image.open(src).convert("RGB")
im.save(out + "/pil-24.bmp")
im.convert("P", palette=Image.ADAPTIVE, colors=16).save(out + "/pil-p16.bmp")
im.convert("L").save(out + "/pil-gray.bmp")
# RLE4 by hand: two rows of runs, an absolute run, a delta and end of bitmap.
pixels = bytes([
    6, 0x12, 0, 0,                    # row 0: six pixels 1,2,1,2,1,2; end of line
    0, 4, 0x34, 0x56, 0, 2, 1, 0,     # row 1: absolute 3,4,5,6; delta one row
    4, 0x77, 0, 1])                   # row 3: four pixels 7; end of bitmap
palette = b"".join(bytes((i * 16, 255 - i * 16, i * 8, 0)) for i in range(16))
info = struct.pack("<IiiHHIIiiII", 40, 6, 4, 1, 4, 2, len(pixels), 2835, 2835, 16, 0)
offset = 14 + 40 + len(palette)
with open(out + "/hand-rle4.bmp", "wb") as f:
    f.write(b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + info + palette + pixels)
# Top-down 24-bit.
w, h = 5, 3
rows = b"".join(b"".join(bytes((x * 40, y * 80, 200)) for x in range(w)) + bytes((4 - w * 3 % 4) % 4) for y in range(h))
info = struct.pack("<IiiHHIIiiII", 40, w, -h, 1, 24, 0, len(rows), 0, 0, 0, 0)
with open(out + "/hand-24-topdown.bmp", "wb") as f:
    f.write(b"BM" + struct.pack("<IHHI", 54 + len(rows), 0, 0, 54) + info + rows)
PYEOF

# ---- GIF ----
$CONVERT "$TMP/src.png" -colors 64 "$C/gif/im-64.gif"
$CONVERT "$TMP/src.png" -colors 64 -interlace GIF "$C/gif/im-interlaced.gif"
$CONVERT "$TMP/odd.png" -monochrome "$C/gif/im-2.gif"
$CONVERT "$TMP/src.png" -alpha set -fill none -draw 'rectangle 2,2 8,8' -colors 16 "$C/gif/im-transparent.gif"
$CONVERT -delay 10 "$TMP/odd.png" \( "$TMP/odd.png" -negate \) "$C/gif/im-animated.gif"
$PY - "$TMP/src.png" "$C/gif" <<'PYEOF'
import sys
from PIL import Image
src, out = sys.argv[1], sys.argv[2]
im = Image.open(src).convert("RGB")
im.convert("P", palette=Image.ADAPTIVE, colors=256).save(out + "/pil-256.gif")
im.convert("P", palette=Image.ADAPTIVE, colors=4).save(out + "/pil-4-87a.gif", optimize=True)
im.resize((8, 8)).convert("L").save(out + "/pil-gray.gif", comment=b"a comment block", transparency=3)
PYEOF

# ---- JPEG ----
$CONVERT "$TMP/src.png" -resize 40x24\! ppm:"$TMP/src.ppm"
$CONVERT "$TMP/odd.png" pgm:"$TMP/odd.pgm"
cjpeg -quality 80 "$TMP/src.ppm" > "$C/jpeg/cjpeg-baseline.jpg"
cjpeg -quality 60 -progressive "$TMP/src.ppm" > "$C/jpeg/cjpeg-progressive.jpg"
cjpeg -sample 1x1 -restart 1 "$TMP/src.ppm" > "$C/jpeg/cjpeg-444-restart.jpg"
cjpeg -arithmetic "$TMP/src.ppm" > "$C/jpeg/cjpeg-arithmetic.jpg"
cjpeg -optimize -sample 2x1 "$TMP/src.ppm" > "$C/jpeg/cjpeg-422-optimized.jpg"
cjpeg -grayscale "$TMP/odd.pgm" > "$C/jpeg/cjpeg-gray.jpg"
$CONVERT "$TMP/src.png" -colorspace CMYK -quality 70 "$C/jpeg/im-cmyk.jpg"
$PY - "$TMP/src.png" "$C/jpeg" <<'PYEOF'
import sys
from PIL import Image
src, out = sys.argv[1], sys.argv[2]
Image.open(src).convert("RGB").resize((17, 9)).save(out + "/pil-odd.jpg", quality=75, subsampling=2)
PYEOF

# ---- JPEG without restart markers, large enough to be cut ----
S="$C/jpeg_split"
$CONVERT "$TMP/src.png" -resize 320x200\! ppm:"$TMP/split.ppm"
cjpeg -quality 80 "$TMP/split.ppm" > "$S/cjpeg-420.jpg"
cjpeg -quality 98 -optimize "$TMP/split.ppm" > "$S/cjpeg-420-optimized-q98.jpg"
cjpeg -sample 1x1 -optimize "$TMP/split.ppm" > "$S/cjpeg-444-optimized.jpg"
cjpeg -sample 2x1 "$TMP/split.ppm" > "$S/cjpeg-422.jpg"
cjpeg -sample 1x2 "$TMP/split.ppm" > "$S/cjpeg-440.jpg"
cjpeg -sample 4x1 -quality 50 "$TMP/split.ppm" > "$S/cjpeg-411.jpg"
cjpeg -grayscale -quality 90 "$TMP/split.ppm" > "$S/cjpeg-gray.jpg"
# Recipes for the target's own compressor: 'G', width - 1 and height - 1
# (low byte, then two high bits), sampling, quality, optimise, pixels.
printf 'G\x3f\x01\xc7\x00\x00\x55\x00\x10\x80\xf0\x33\x07\x99' > "$S/recipe-420-320x200"
printf 'G\x2c\x01\x2c\x01\x01\x5f\x01\x00\x40\xff\x20\x90' > "$S/recipe-444-optimized"
printf 'G\x00\x02\x80\x00\x04\x30\x01\xaa\x55\x0f' > "$S/recipe-411-optimized"
printf 'G\x2c\x01\x2c\x01\x06\x4b\x00\x12\x34\x56\x78' > "$S/recipe-ycck"

# ---- Version record ----
OBJ="$(find "$BUILD" -name 'version_record.cpp.o' | head -1)"
objcopy -O binary --only-section=.vantrel_version "$OBJ" "$C/versinfo/record.bin"
# A small ELF holding the record, 64- and 32-bit.
objcopy --only-section=.vantrel_version "$OBJ" "$C/versinfo/record64.o"
objcopy -O elf32-i386 --only-section=.vantrel_version "$OBJ" "$C/versinfo/record32.o"

du -sh "$C"
