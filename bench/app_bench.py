#!/usr/bin/python3
"""The whole viewer beside feh --scale-down under Xvfb: first paint (launch
until the window's centre shows the picture) and peak resident memory, runs
interleaved, medians, ratios ours / feh's.

    app_bench.py BUILD_DIR [--runs N] [--wm] [--only SUBSTRING] [--settle MS] [--base OTHER_BUILD_DIR]

BUILD_DIR holds vantrel and vantrel-xprobe. The pictures are generated once
into BUILD_DIR/bench-pictures from fixed seeds, so every run sees the same
bytes. Every picture is one colour with a little texture and noise, so that
any part of it that is on the screen shows that colour within the tolerance
(a Targa is shown unshrunk, larger than the screen). With --base, another
build's viewer runs in the same rounds and the table adds its medians and
the ratios of this build to it."""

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


def restart_jpeg(path, picture):
    """cjpeg's file of the picture with a restart marker after every row of MCUs."""
    ppm = path + ".ppm"
    picture.save(ppm)
    subprocess.run(["/usr/bin/cjpeg", "-quality", "90", "-restart", "1", "-outfile", path, ppm], check=True)
    os.remove(ppm)


# name, file, maker
PICTURES = [
    ("16x16 BMP", "small.bmp", lambda p: textured(16, 16, 1).save(p)),
    ("1024x740 JPEG", "screen.jpg", lambda p: textured(1024, 740, 2).save(p, quality=90)),
    ("6000x4000 JPEG q90", "big.jpg", lambda p: textured(6000, 4000, 3).save(p, quality=90)),
    ("6000x4000 progressive JPEG", "big-progressive.jpg",
     lambda p: textured(6000, 4000, 3).save(p, quality=90, progressive=True)),
    ("6000x4000 restart-marker JPEG", "big-restart.jpg", lambda p: restart_jpeg(p, textured(6000, 4000, 3))),
    ("12000x9000 restart-marker JPEG", "huge-restart.jpg", lambda p: restart_jpeg(p, textured(12000, 9000, 8))),
    ("6000x4000 24-bit BMP", "big24.bmp", lambda p: textured(6000, 4000, 4).save(p)),
    ("6000x4000 8-bit BMP", "big8.bmp", lambda p: indexed(6000, 4000, 5).save(p)),
    ("6000x4000 24-bit Targa (never shrunk)", "big24.tga", lambda p: textured(6000, 4000, 6).save(p)),
    ("12000x9000 24-bit BMP", "huge24.bmp", lambda p: textured(12000, 9000, 7).save(p)),
]


def make_pictures(folder):
    os.makedirs(folder, exist_ok=True)
    for name, file, maker in PICTURES:
        path = os.path.join(folder, file)
        if not os.path.exists(path):
            print(f"making {name} ...", file=sys.stderr)
            maker(path + ".part" + os.path.splitext(file)[1])
            os.rename(path + ".part" + os.path.splitext(file)[1], path)


def start_x(log):
    for n in list(range(60 + os.getpid() % 30, 100)) + list(range(20, 100)):
        if os.path.exists(f"/tmp/.X{n}-lock") or os.path.exists(f"/tmp/.X11-unix/X{n}"):
            continue
        server = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"],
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


def probe(xprobe, settle, command, env):
    colour = "%02X%02X%02X" % KEY
    out = subprocess.run([xprobe, colour, str(TOLERANCE), str(settle), "--"] + command, env=env,
                         capture_output=True, text=True, timeout=120)
    fields = out.stdout.split()
    if out.returncode != 0 or len(fields) != 6:
        return None
    return float(fields[1]), float(fields[3]), int(fields[5]) / 1024.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--wm", action="store_true", help="run openbox on the display")
    parser.add_argument("--only", default="", help="pictures whose name contains this")
    parser.add_argument("--settle", type=int, default=1000, help="ms each viewer keeps running after its paint")
    parser.add_argument("--base", help="another build whose viewer runs beside this one")
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    viewer = os.path.join(build, "vantrel")
    xprobe = os.path.join(build, "vantrel-xprobe")
    folder = os.path.join(build, "bench-pictures")
    make_pictures(folder)
    feh = shutil.which("feh") or sys.exit("feh is not installed")

    work = tempfile.mkdtemp()
    log = open(os.path.join(work, "x.log"), "w")
    server, display = start_x(log)
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", HOME=work)
    env.pop("WAYLAND_DISPLAY", None)
    wm = start_wm(env, work) if args.wm else None
    try:
        rows = []
        for name, file, _ in PICTURES:
            if args.only and args.only not in name:
                continue
            path = os.path.join(folder, file)
            peers = {"vantrel": [viewer, path], "feh": [feh, "--scale-down", path]}
            if args.base:
                peers["base"] = [os.path.join(os.path.abspath(args.base), "vantrel"), path]
            results = {key: [] for key in peers}
            failures = {key: 0 for key in peers}
            # One run of each first, so that both find the file in the page cache.
            for command in peers.values():
                probe(xprobe, 0, command, env)
            for run in range(args.runs):
                order = list(peers) if run % 2 == 0 else list(reversed(peers))
                for key in order:
                    result = probe(xprobe, args.settle, peers[key], env)
                    if result is None:
                        failures[key] += 1
                    else:
                        results[key].append(result)
            rows.append((name, results, failures))
            print_row(name, results, failures)
        print()
        print(f"Xvfb 1024x768x24, {'openbox' if wm else 'no window manager'}, {args.runs} interleaved runs, "
              f"medians; load {os.getloadavg()[0]:.1f}")
        head = "| picture | vantrel map / paint / peak | feh `--scale-down` paint / peak | ratio time / memory |"
        if args.base:
            head += " base map / paint / peak | ratio to base map / paint / memory |"
        print(head)
        print("|---" * head.count(" | ") + "|---|")
        for row in rows:
            print(table_row(*row))
    finally:
        if wm:
            wm.terminate()
            wm.wait()
        server.terminate()
        server.wait()
        shutil.rmtree(work, ignore_errors=True)


def medians(results):
    if not results:
        return None
    return tuple(statistics.median(r[i] for r in results) for i in range(3))


def table_row(name, results, failures):
    ours, theirs = medians(results["vantrel"]), medians(results["feh"])
    cells = [name]
    cells.append(f"{ours[0]:.0f} / {ours[1]:.0f} ms / {ours[2]:.0f} MB" if ours else "no paint")
    cells.append(f"{theirs[1]:.0f} ms / {theirs[2]:.0f} MB" if theirs else "no paint")
    cells.append(f"{ours[1] / theirs[1]:.2f} / {ours[2] / theirs[2]:.2f}" if ours and theirs else "-")
    if "base" in results:
        base = medians(results["base"])
        cells.append(f"{base[0]:.0f} / {base[1]:.0f} ms / {base[2]:.0f} MB" if base else "no paint")
        cells.append(f"{ours[0] / base[0]:.2f} / {ours[1] / base[1]:.2f} / {ours[2] / base[2]:.2f}"
                     if ours and base else "-")
    missed = [f"{key} missed {n}" for key, n in failures.items() if n]
    if missed:
        cells[-1] += " (" + ", ".join(missed) + ")"
    return "| " + " | ".join(cells) + " |"


def print_row(name, results, failures):
    print(table_row(name, results, failures), file=sys.stderr, flush=True)


if __name__ == "__main__":
    main()
