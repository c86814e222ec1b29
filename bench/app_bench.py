#!/usr/bin/python3
"""The whole viewer beside feh --scale-down, nsxiv -s d and gpicview under
Xvfb: first paint (launch until the window shows the whole picture) and peak
resident memory, runs interleaved, medians with ranges, ratios ours / the
best peer's, at 1024x768 and 1920x1080.

    app_bench.py BUILD_DIR [--runs N] [--wm] [--only SUBSTRING] [--settle MS] [--screens WxH,...]
                 [--timeline] [--base OTHER_BUILD_DIR]

BUILD_DIR holds vantrel, vantrel-xprobe and vantrel-timeline.so. The pictures
are generated once into BUILD_DIR/bench-pictures from fixed seeds, so every
run sees the same bytes. Every picture is one colour with a little texture
and noise, so that the probe can tell the picture from anything around it.
--timeline adds our phases: from exec to the worker's open of the file, the
main form's creation (its start of the 50 ms timer), the window's map, the
decode's start and end, the timer's load (the user-interface thread's open),
the window's resize after it, its first copy to the screen after that, and
the first complete paint the probe saw (about 3-4 ms after the copy that
completed it: the server's and the probe's work). With --base, another
build's viewer runs in the same rounds (not counted as a peer)."""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from PIL import Image, ImageChops

KEY = (200, 60, 120)  # far from the window colour and from feh's black
TOLERANCE = 40


def noise_tile(rng, width, height):
    """KEY with up to +-10 per channel, a different pattern per channel."""
    bands = []
    for key in KEY:
        table = bytes(key - 10 + v * 21 // 256 for v in range(256))
        bands.append(Image.frombytes("L", (width, height), rng.randbytes(width * height).translate(table)))
    return Image.merge("RGB", bands)


def textured(width, height, seed):
    rng = random.Random(seed)
    tile = noise_tile(rng, 613, 419)
    picture = Image.new("RGB", (width, height))
    for y in range(0, height, tile.height):
        for x in range(0, width, tile.width):
            picture.paste(tile, (x, y))
    # A slow swell of +-15 across the picture, as in a photograph's sky.
    ramp = Image.linear_gradient("L").rotate(30).resize((width, height)).point(lambda v: v * 30 // 255)
    return ImageChops.add(picture, Image.merge("RGB", (ramp, ramp.transpose(Image.FLIP_LEFT_RIGHT), ramp)),
                          offset=-15)


def indexed(width, height, seed):
    rng = random.Random(seed)
    tile = Image.frombytes("L", (613, 419), rng.randbytes(613 * 419))
    palette = []
    for i in range(256):
        palette += [KEY[0] - 10 + i % 21, KEY[1] - 10 + (i // 21) % 21, KEY[2] - 6 + i % 13]
    picture = Image.new("P", (width, height))
    picture.putpalette(palette)
    for y in range(0, height, tile.height):
        for x in range(0, width, tile.width):
            picture.paste(tile, (x, y))
    return picture


def with_restarts(picture, path):
    """Baseline JPEG q90 with a restart marker after every row of blocks."""
    ppm = path + ".ppm"
    picture.save(ppm)
    subprocess.run(["/usr/bin/cjpeg", "-quality", "90", "-restart", "1", "-outfile", path, ppm], check=True)
    os.remove(ppm)


def with_long_exif(picture, path, seed):
    """Baseline JPEG q90 after a 64 KB APP1 segment, as cameras write one
    with a thumbnail: the thumbnail's own JPEG inside it."""
    thumbnail = path + ".thumb.jpg"
    textured(160, 120, seed).save(thumbnail, quality=90)
    with open(thumbnail, "rb") as f:
        thumb = f.read()
    os.remove(thumbnail)
    tiff = b"MM\x00\x2a\x00\x00\x00\x08\x00\x00\x00\x00\x00\x00"
    exif = b"Exif\x00\x00" + tiff + thumb
    exif += bytes(65533 - 2 - len(exif))
    picture.save(path, quality=90, exif=exif)


# name, file, width, height, maker
PICTURES = [
    ("JPEG q90 1 MP", "j1.jpg", 1224, 816, lambda p, w, h: textured(w, h, 2).save(p, quality=90)),
    ("JPEG 12 MP", "j12.jpg", 4000, 3000, lambda p, w, h: textured(w, h, 3).save(p, quality=90)),
    ("JPEG 24 MP", "j24.jpg", 6000, 4000, lambda p, w, h: textured(w, h, 3).save(p, quality=90)),
    ("JPEG 48 MP", "j48.jpg", 8000, 6000, lambda p, w, h: textured(w, h, 4).save(p, quality=90)),
    ("JPEG 108 MP", "j108.jpg", 12000, 9000, lambda p, w, h: textured(w, h, 5).save(p, quality=90)),
    ("JPEG 24 MP optimised", "o24.jpg", 6000, 4000, lambda p, w, h: textured(w, h, 3).save(p, quality=90, optimize=True)),
    ("JPEG 108 MP optimised", "o108.jpg", 12000, 9000,
     lambda p, w, h: textured(w, h, 5).save(p, quality=90, optimize=True)),
    ("JPEG 24 MP 4:4:4", "f24.jpg", 6000, 4000, lambda p, w, h: textured(w, h, 3).save(p, quality=90, subsampling=0)),
    ("JPEG 108 MP 4:4:4", "f108.jpg", 12000, 9000,
     lambda p, w, h: textured(w, h, 5).save(p, quality=90, subsampling=0)),
    ("JPEG 24 MP 4:2:2", "h24.jpg", 6000, 4000, lambda p, w, h: textured(w, h, 3).save(p, quality=90, subsampling=1)),
    ("JPEG 24 MP long EXIF", "e24.jpg", 6000, 4000, lambda p, w, h: with_long_exif(textured(w, h, 3), p, 11)),
    ("progressive JPEG 24 MP", "p24.jpg", 6000, 4000,
     lambda p, w, h: textured(w, h, 3).save(p, quality=90, progressive=True)),
    ("JPEG 24 MP restart markers", "r24.jpg", 6000, 4000, lambda p, w, h: with_restarts(textured(w, h, 3), p)),
    ("JPEG 108 MP restart markers", "r108.jpg", 12000, 9000, lambda p, w, h: with_restarts(textured(w, h, 5), p)),
    ("24-bit BMP 24 MP", "b24.bmp", 6000, 4000, lambda p, w, h: textured(w, h, 6).save(p)),
    ("24-bit BMP 108 MP", "b108.bmp", 12000, 9000, lambda p, w, h: textured(w, h, 7).save(p)),
    ("8-bit BMP 24 MP", "b8.bmp", 6000, 4000, lambda p, w, h: indexed(w, h, 8).save(p)),
    ("Targa 2000x1500", "t.tga", 2000, 1500, lambda p, w, h: textured(w, h, 9).save(p)),
    ("GIF 1500x1000", "g.gif", 1500, 1000, lambda p, w, h: indexed(w, h, 10).save(p)),
]

PEERS = {
    "feh": lambda path: ["feh", "--scale-down", path],
    "nsxiv": lambda path: ["nsxiv", "-s", "d", path],
    "gpicview": lambda path: ["gpicview", path],
}


def make_pictures(folder):
    os.makedirs(folder, exist_ok=True)
    for name, file, width, height, maker in PICTURES:
        path = os.path.join(folder, file)
        if not os.path.exists(path):
            print(f"making {name} ...", file=sys.stderr)
            maker(path + ".part" + os.path.splitext(file)[1], width, height)
            os.rename(path + ".part" + os.path.splitext(file)[1], path)


def start_x(log, size):
    for n in list(range(60 + os.getpid() % 30, 100)) + list(range(20, 100)):
        if os.path.exists(f"/tmp/.X{n}-lock") or os.path.exists(f"/tmp/.X11-unix/X{n}"):
            continue
        server = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", size + "x24", "-nolisten", "tcp", "-noreset"],
                                  stdout=log, stderr=log)
        for _ in range(200):
            if server.poll() is not None:
                break
            try:
                with open(f"/tmp/.X{n}-lock") as lock:
                    ours = lock.read().strip() == str(server.pid)
            except OSError:
                ours = False
            if ours and subprocess.run(["xdpyinfo", "-display", f":{n}"], stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL).returncode == 0:
                return server, f":{n}"
            time.sleep(0.05)
        server.terminate()
        server.wait()
    sys.exit("no X server could be started")


def start_wm(env, folder):
    xdg = os.path.join(folder, "xdg")
    os.makedirs(xdg, exist_ok=True)
    wm = subprocess.Popen(["openbox", "--sm-disable"], env=dict(env, XDG_CONFIG_HOME=xdg),
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(200):
        out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env, capture_output=True, text=True)
        if "window id" in out.stdout:
            return wm
        time.sleep(0.05)
    sys.exit("openbox did not take the screen")


def probe(xprobe, settle, command, env, size, timeline=None):
    """(map, paint, peak MB, phases) of one run, or None when it never painted."""
    colour = "%02X%02X%02X" % KEY
    if timeline:
        env = dict(env, LD_PRELOAD=timeline[0], VANTREL_TIMELINE_LOG=timeline[1])
        if os.path.exists(timeline[1]):
            os.remove(timeline[1])
    out = subprocess.run([xprobe, colour, str(TOLERANCE), str(settle), str(size[0]), str(size[1]), "--"] + command,
                         env=env, capture_output=True, text=True, timeout=120)
    fields = out.stdout.split()
    if out.returncode != 0 or len(fields) != 8:
        return None
    start = float(fields[1])
    phases = {}
    if timeline and os.path.exists(timeline[1]):
        for line in open(timeline[1]):
            t, thread, what, detail = line.split(" ", 3)
            t = float(t) - start
            key = {("worker", "open"): "ahead open", ("ui", "open"): "timer load"}.get((thread, what))
            # The main form's construction ends by starting its 50 ms timer.
            if thread == "ui" and what == "timer" and detail.strip() == "50":
                key = "form create"
            if what == "decode":
                key = f"decode {detail.strip()}"
            # The window's resize at the timer's load, and its first copy to the screen after it.
            if thread == "ui" and what == "x" and "timer load" in phases:
                key = {"configure": "resize", "put": "first put"}.get(detail.split()[0])
            if key and (key not in phases or key == "decode end"):
                phases[key] = t
    phases["map"] = float(fields[3])
    phases["paint"] = float(fields[5])
    return float(fields[3]), float(fields[5]), int(fields[7]) / 1024.0, phases


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--wm", action="store_true", help="run openbox on the display")
    parser.add_argument("--only", default="", help="pictures whose name contains this")
    parser.add_argument("--settle", type=int, default=300, help="ms each viewer keeps running after its paint")
    parser.add_argument("--screens", default="1024x768,1920x1080")
    parser.add_argument("--timeline", action="store_true", help="print our phases")
    parser.add_argument("--base", help="another build whose viewer runs beside this one")
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    viewer = os.path.join(build, "vantrel")
    xprobe = os.path.join(build, "vantrel-xprobe")
    shim = os.path.join(build, "bench", "vantrel-timeline.so")
    folder = os.path.join(build, "bench-pictures")
    make_pictures(folder)
    for peer in PEERS:
        shutil.which(peer) or sys.exit(f"{peer} is not installed")

    work = tempfile.mkdtemp()
    timeline = (shim, os.path.join(work, "timeline.log")) if args.timeline else None
    tables = []
    try:
        for size in args.screens.split(","):
            log = open(os.path.join(work, "x.log"), "w")
            server, display = start_x(log, size)
            env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", HOME=work)
            env.pop("WAYLAND_DISPLAY", None)
            wm = start_wm(env, work) if args.wm else None
            try:
                rows = []
                for name, file, width, height, _ in PICTURES:
                    if args.only and args.only not in name:
                        continue
                    path = os.path.join(folder, file)
                    commands = {"vantrel": [viewer, path]}
                    commands.update({peer: make(path) for peer, make in PEERS.items()})
                    if args.base:
                        commands["base"] = [os.path.join(os.path.abspath(args.base), "vantrel"), path]
                    results = {key: [] for key in commands}
                    failures = {key: 0 for key in commands}
                    # One run of each first, so that all find the file in the page cache.
                    for command in commands.values():
                        probe(xprobe, 0, command, env, (width, height))
                    for run in range(args.runs):
                        order = list(commands) if run % 2 == 0 else list(reversed(commands))
                        for key in order:
                            result = probe(xprobe, args.settle, commands[key], env, (width, height),
                                           timeline if key == "vantrel" else None)
                            if result is None:
                                failures[key] += 1
                            else:
                                results[key].append(result)
                    rows.append((name, results, failures))
                    print(size, table_row(name, results, failures), file=sys.stderr, flush=True)
                    if timeline:
                        print(size, name, phase_line(results["vantrel"]), file=sys.stderr, flush=True)
                tables.append((size, rows, os.getloadavg()[0]))
            finally:
                if wm:
                    wm.terminate()
                    wm.wait()
                server.terminate()
                server.wait()
        for size, rows, load in tables:
            print()
            print(f"Xvfb {size}x24, {'openbox' if args.wm else 'no window manager'}, {args.runs} interleaved "
                  f"runs, medians (range) of first complete paint in ms / peak RSS in MB; load {load:.1f}")
            head = "| picture | vantrel | " + " | ".join(PEERS) + " | ours / best peer time, memory |"
            if args.base:
                head += " base | ours / base |"
            print(head)
            print("|---" * (head.count("|") - 1) + "|")
            for row in rows:
                print(table_row(*row))
            if timeline:
                print()
                print(f"Our phases at {size}, medians in ms from exec:")
                for name, results, _ in rows:
                    print(f"- {name}: {phase_line(results['vantrel'])}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


PHASES = ["ahead open", "form create", "map", "decode start", "decode end", "timer load", "resize", "first put", "paint"]


def phase_line(results):
    parts = []
    for phase in PHASES:
        values = [r[3][phase] for r in results if phase in r[3]]
        if values:
            parts.append(f"{phase} {statistics.median(values):.0f}")
    return " -> ".join(parts) if parts else "no runs"


def summary(results):
    """Median (range) paint / median peak, and the two medians."""
    if not results:
        return "no paint", None
    paints = [r[1] for r in results]
    paint, peak = statistics.median(paints), statistics.median(r[2] for r in results)
    return f"{paint:.0f} ({min(paints):.0f}-{max(paints):.0f}) / {peak:.0f}", (paint, peak)


def table_row(name, results, failures):
    cells = [name]
    ours_text, ours = summary(results["vantrel"])
    cells.append(ours_text)
    peers = []
    for peer in PEERS:
        text, medians = summary(results[peer])
        cells.append(text)
        if medians:
            peers.append(medians)
    # The best time and the least memory, each from whichever peer has it.
    best = (min(p[0] for p in peers), min(p[1] for p in peers)) if peers else None
    cells.append(f"{ours[0] / best[0]:.2f}, {ours[1] / best[1]:.2f}" if ours and best else "-")
    if "base" in results:
        text, base = summary(results["base"])
        cells.append(text)
        cells.append(f"{ours[0] / base[0]:.2f}, {ours[1] / base[1]:.2f}" if ours and base else "-")
    missed = [f"{key} missed {n}" for key, n in failures.items() if n]
    if missed:
        cells[-1] += " (" + ", ".join(missed) + ")"
    return "| " + " | ".join(cells) + " |"


if __name__ == "__main__":
    main()
