#!/usr/bin/python3
"""The viewer read and driven as a screen reader does, through AT-SPI.

Usage: a11y_check.py VIEWER SAMPLES_DIR VERSION

Runs on a display with a window manager, inside a session bus whose
accessibility bus is up. Each window kind has one check, table-driven over
the files; a failure names the window, the file and what was read.
"""
import os
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

VIEWER, SAMPLES, VERSION = sys.argv[1:4]
CAPTION = "Vantrel Image Viewer"
TIMEOUT = 20


class Failure(Exception):
    pass


def fail(what):
    raise Failure(what)


# Focus events as the reader hears them: (role, name), in order.
FOCUS = []


def on_focus(event):
    if event.detail1:
        try:
            FOCUS.append((event.source.getRoleName(), event.source.name))
        except Exception:  # the object may be gone already
            pass


pyatspi.Registry.registerEventListener(on_focus, "object:state-changed:focused")


def pump():
    context = GLib.MainContext.default()
    while context.iteration(False):
        pass


def wait(condition, what):
    """The condition's first true value, serving events meanwhile."""
    deadline = time.monotonic() + TIMEOUT
    last = None
    while time.monotonic() < deadline:
        pump()
        try:
            last = condition()
        except Failure:
            raise
        except Exception:  # objects come and go while windows change
            last = None
        if last:
            return last
        time.sleep(0.05)
    fail(f"{what} (waited {TIMEOUT} s)")


def states(acc):
    return {pyatspi.stateToString(s) for s in acc.getState().getStates()}


def children(acc):
    return [c for c in (acc.getChildAtIndex(i) for i in range(acc.childCount)) if c is not None]


def walk(acc):
    yield acc
    for child in children(acc):
        yield from walk(child)


def find(root, role, name=None, showing=None):
    return [
        a
        for a in walk(root)
        if a.getRoleName() == role
        and (name is None or a.name == name)
        and (showing is None or ("showing" in states(a)) == showing)
    ]


def related(acc, kind):
    return [
        r.getTarget(i)
        for r in acc.getRelationSet()
        if r.getRelationType() == kind
        for i in range(r.getNTargets())
    ]


def press(acc, what):
    action = acc.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    if "Press" not in names:
        fail(f"{what}: no Press action, only {names}")
    started = time.monotonic()
    action.doAction(names.index("Press"))
    # The call returns at once: a dialog it opens runs its own loop later.
    if time.monotonic() - started > 2:
        fail(f"{what}: the Press action returned only when the window it opened closed")


def key(*keys):
    subprocess.run(["xdotool", "key", "--delay", "50", *keys], check=True)


def focus_heard(role, name, since):
    return (role, name) in FOCUS[since:]


def tidy(app, what):
    """No name or description in the tree carries markup, layout padding or
    the invisible break marks of a long file name."""
    for acc in walk(app):
        for field, text in (("name", acc.name), ("description", acc.description)):
            if text and (text != text.strip() or "<" in text or "\u200b" in text):
                fail(f"{what}: the {acc.getRoleName()} {acc.name!r} has the {field} {text!r}")


class Viewer:
    def __init__(self, *args):
        env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
        self.process = subprocess.Popen([VIEWER, *args], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.app = wait(self.find_app, f"the viewer {args} never showed in the accessible tree")

    def find_app(self):
        if self.process.poll() is not None:
            fail(f"the viewer ended with status {self.process.returncode}: {self.process.stdout.read().decode()}")
        desktop = pyatspi.Registry.getDesktop(0)
        for app in children(desktop):
            if app.get_process_id() == self.process.pid and children(app):
                return app
        return None

    def frame(self, name):
        return wait(
            lambda: [f for f in find(self.app, "frame", name) if {"showing", "active"} <= states(f)],
            f"no active main window named {name!r}: {[(c.getRoleName(), c.name) for c in children(self.app)]}",
        )[0]

    def window(self, role, name):
        return wait(
            lambda: [w for w in children(self.app) if w.getRoleName() == role and w.name == name and "showing" in states(w)],
            f"no {role} named {name!r} showing: {[(c.getRoleName(), c.name, sorted(states(c))) for c in children(self.app)]}",
        )[0]

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait(timeout=TIMEOUT)


def closed(window):
    return not ({"showing", "active", "modal"} & states(window))


# The main window: a frame named by its caption, the picture an image named
# by the file and described by its size; the empty window names no picture.
MAIN = [
    # argument, caption, picture name, description
    ([], CAPTION, "No picture", ""),
    (["testcard.bmp"], f"testcard.bmp - {CAPTION} - Version {VERSION}", "testcard.bmp", "320 x 240 pixels"),
    (["testcard.gif"], f"testcard.gif - {CAPTION} - Version {VERSION}", "testcard.gif", "320 x 240 pixels"),
    (["testcard.tga"], f"testcard.tga - {CAPTION} - Version {VERSION}", "testcard.tga", "320 x 240 pixels"),
    (["testcard.jpg"], f"testcard.jpg - {CAPTION} - Version {VERSION}", "testcard.jpg", "320 x 240 pixels"),
]


def check_main():
    for args, caption, picture, description in MAIN:
        what = f"main window of {args or 'no file'}"
        viewer = Viewer(*[os.path.join(SAMPLES, a) for a in args])
        try:
            frame = viewer.frame(caption)
            images = wait(lambda: find(frame, "image", picture, True), f"{what}: no image named {picture!r}")
            if len(images) != 1 or images[0].description != description:
                fail(f"{what}: images {[(i.name, i.description) for i in find(frame, 'image')]}")
            if not args and not [a for a in walk(frame) if a.description == "Choose File Open to view an image"]:
                fail(f"{what}: its hint is no description in the tree")
            tidy(viewer.app, what)
        finally:
            viewer.stop()


# The File menu opened with its key: a popup menu of its items, the first
# of them heard as the focus.
def check_menu():
    viewer = Viewer(os.path.join(SAMPLES, "testcard.bmp"))
    try:
        viewer.frame(f"testcard.bmp - {CAPTION} - Version {VERSION}")
        since = len(FOCUS)
        key("alt+f")
        menu = wait(lambda: find(viewer.app, "popup menu", showing=True), "Alt+F opened no menu")[0]
        items = [c.name for c in children(menu) if c.getRoleName() == "menu item"]
        if items != ["Open...", "Properties...", "Exit"]:
            fail(f"the File menu reads {items}")
        if not all("showing" in states(c) for c in children(menu) if c.getRoleName() == "menu item"):
            fail("the open File menu's items are not all showing")
        wait(lambda: focus_heard("menu item", "Open...", since), f"no focus on Open... was heard: {FOCUS[since:]}")
        key("Down")
        wait(lambda: focus_heard("menu item", "Properties...", since), f"Down moved no focus: {FOCUS[since:]}")
        tidy(viewer.app, "the File menu")
        key("Escape")
        wait(lambda: not find(viewer.app, "popup menu", showing=True), "Esc left the File menu open")
    finally:
        viewer.stop()


# Properties, opened and closed through the accessible actions: a dialog
# named by its caption, its sheets a page tab list, each value read with
# its caption; Ctrl+Tab and Ctrl+Shift+Tab change sheets from the OK button.
PROPERTIES = [
    # file, sheets: (tab, group boxes, caption: value pairs)
    ("testcard.bmp", [("File properties", ["File Properties", "General Image and Display Properties"],
                       {"Filename:": "testcard.bmp", "Width:": "320", "Height:": "240", "Source bits:": "24"})]),
    ("testcard.jpg", [("File properties", ["File Properties", "General Image and Display Properties"],
                       {"Filename:": "testcard.jpg", "Width:": "320", "Height:": "240"})]),
    ("testcard.gif", [("File properties", ["File Properties", "General Image and Display Properties"],
                       {"Filename:": "testcard.gif", "Source bits:": "8"}),
                      ("GIF Properties", ["Image details in GIF file header"],
                       {"Transparent:": "No", "Transparent index:": "N/A"})]),
    ("testcard.tga", [("File properties", ["File Properties", "General Image and Display Properties"],
                       {"Filename:": "testcard.tga", "Width:": "320"}),
                      ("TGA properties", ["Image details in TGA file header"],
                       {"Image type:": "2  (Raw RGB)", "Pixel size:": "24", "origin:": "lower left"})]),
]


def sheet_read(dialog, what, tab, groups, pairs):
    tabs = find(dialog, "page tab", showing=True)
    if [t.name for t in tabs if "selected" in states(t)] != [tab]:
        return None
    # The tab list is named by its selected tab; the OK button has the focus.
    if [t.name for t in find(dialog, "page tab list", showing=True)] != [tab]:
        fail(f"{what}, sheet {tab}: the tab list is named {[t.name for t in find(dialog, 'page tab list')]}")
    if [t.name for t in tabs if "focused" in states(t)]:
        fail(f"{what}, sheet {tab}: a tab reads as focused while OK has the focus")
    shown_groups = [p.name for p in find(dialog, "panel", showing=True)]
    if shown_groups != groups:
        fail(f"{what}, sheet {tab}: group boxes {shown_groups}")
    read = {}
    for label in find(dialog, "label", showing=True):
        captions = related(label, pyatspi.RELATION_LABELLED_BY)
        if not captions or captions[0].getRoleName() != "label":
            continue
        if len(captions) != 1 or [v.name for v in related(captions[0], pyatspi.RELATION_LABEL_FOR)] != [label.name]:
            fail(f"{what}, sheet {tab}: {label.name!r} is labelled by {[c.name for c in captions]}")
        read[captions[0].name] = label.name
    for caption, value in pairs.items():
        if read.get(caption) != value:
            fail(f"{what}, sheet {tab}: {caption!r} reads {read.get(caption)!r}, not {value!r}; all: {read}")
    # Every caption label shown names a value.
    for label in find(dialog, "label", showing=True):
        if label.name.endswith(":") and not related(label, pyatspi.RELATION_LABEL_FOR):
            fail(f"{what}, sheet {tab}: the caption {label.name!r} names no value")
    return True


def check_properties():
    for file, sheets in PROPERTIES:
        what = f"Properties of {file}"
        viewer = Viewer(os.path.join(SAMPLES, file))
        try:
            frame = viewer.frame(f"{file} - {CAPTION} - Version {VERSION}")
            since = len(FOCUS)
            press(find(frame, "menu item", "Properties...")[0], f"{what}: the menu item")
            dialog = viewer.window("dialog", f"Properties for {file}")
            # The window manager activates it a moment after it shows.
            wait(lambda: {"modal", "active"} <= states(dialog), f"{what}: the dialog never became modal and active")
            if not [t for t in find(dialog, "page tab list", showing=True)]:
                fail(f"{what}: no page tab list")
            tab_names = [t.name for t in find(dialog, "page tab", showing=True)]
            if tab_names != [s[0] for s in sheets]:
                fail(f"{what}: tabs {tab_names}")
            wait(lambda: focus_heard("push button", "OK", since), f"{what}: no focus on OK heard: {FOCUS[since:]}")
            # Forward through every sheet and round to the first, then back,
            # with the focus on OK all the while.
            order = sheets + sheets[:1]
            for step, (tab, groups, pairs) in enumerate(order):
                wait(lambda: sheet_read(dialog, what, tab, groups, pairs), f"{what}: sheet {tab} not selected")
                if step + 1 < len(order):
                    key("ctrl+Tab")
            if len(sheets) > 1:
                key("ctrl+shift+Tab")
                tab, groups, pairs = sheets[-1]
                wait(lambda: sheet_read(dialog, what, tab, groups, pairs), f"{what}: Ctrl+Shift+Tab left sheet {tab}")
                key("ctrl+Tab")
            # A tab pressed through its action is selected.
            for tab, groups, pairs in reversed(sheets):
                press(find(dialog, "page tab", tab, True)[0], f"{what}: the tab {tab}")
                wait(lambda: sheet_read(dialog, what, tab, groups, pairs), f"{what}: pressing {tab} left another sheet")
            ok = find(dialog, "push button", "OK")[0]
            if "focused" not in states(ok):
                fail(f"{what}: the sheets' keys took the focus from OK")
            # Tab reaches the tabs, heard by the selected one's name; the
            # sheets' keys there are heard as the tab they select; Shift+Tab
            # is back on OK.
            since = len(FOCUS)
            key("Tab")
            wait(lambda: focus_heard("page tab list", sheets[0][0], since), f"{what}: Tab heard as {FOCUS[since:]}")
            if len(sheets) > 1:
                key("ctrl+Tab")
                wait(lambda: focus_heard("page tab", sheets[1][0], since), f"{what}: Ctrl+Tab heard as {FOCUS[since:]}")
                key("ctrl+shift+Tab")
            since = len(FOCUS)
            key("shift+Tab")
            wait(lambda: focus_heard("push button", "OK", since), f"{what}: Shift+Tab heard as {FOCUS[since:]}")
            tidy(viewer.app, what)
            press(ok, f"{what}: OK")
            wait(lambda: closed(dialog), f"{what}: still {sorted(states(dialog))} after OK")
            viewer.frame(f"{file} - {CAPTION} - Version {VERSION}")
        finally:
            viewer.stop()


# The About box, opened with the menu keys: a dialog of its texts and the
# program's icon; OK closes it.
def check_about():
    viewer = Viewer(os.path.join(SAMPLES, "testcard.gif"))
    try:
        viewer.frame(f"testcard.gif - {CAPTION} - Version {VERSION}")
        key("alt+h")
        wait(lambda: find(viewer.app, "popup menu", showing=True), "Alt+H opened no menu")
        key("a")
        dialog = viewer.window("dialog", "About Image Viewer")
        texts = [l.name for l in find(dialog, "label", showing=True)]
        expected = [CAPTION, f"Version: {VERSION}", "Copyright \u00a9 1998 Vantrel Software", "1998 Nov 20"]
        if texts != expected:
            fail(f"About reads {texts}")
        icons = [(i.name, i.description) for i in find(dialog, "image", showing=True)]
        if icons != [("Program icon", "32 x 32 pixels")]:
            fail(f"About's icon reads {icons}")
        if find(dialog, "frame"):
            fail("About holds a frame: a reader takes it for a window")
        tidy(viewer.app, "About")
        press(find(dialog, "push button", "OK")[0], "About: OK")
        wait(lambda: closed(dialog), f"About still {sorted(states(dialog))} after OK")
    finally:
        viewer.stop()


# A message box: an alert named by its title that reads the whole message,
# a long file name unbroken; OK ends the program, as the box says.
MISSING = "/nonexistent/a-missing-picture-with-a-long-name-to-wrap.bmp"


def check_message_box():
    viewer = Viewer(MISSING)
    try:
        box = viewer.window("alert", f'Cannot find file: "{MISSING}"')
        message = f"The image viewer could not find the file: {MISSING}.  Most likely causes are"
        texts = [a.name for a in walk(box) if a.getRoleName() == "label"]
        if not [t for t in texts if t.startswith(message) and t.endswith("correctly passed to the program.")]:
            fail(f"the not-found box reads {texts}")
        tidy(viewer.app, "the not-found box")
        press(find(box, "push button", "OK")[0], "the not-found box: OK")
        viewer.process.wait(timeout=TIMEOUT)
        if viewer.process.returncode != 0:
            fail(f"the viewer ended with status {viewer.process.returncode} after the box")
    finally:
        viewer.stop()


CHECKS = [check_main, check_menu, check_properties, check_about, check_message_box]

if __name__ == "__main__":
    failed = 0
    for check in CHECKS:
        try:
            check()
            print(f"ok: {check.__name__}")
        except Exception as e:
            failed += 1
            print(f"FAIL: {check.__name__}: {type(e).__name__ if not isinstance(e, Failure) else ''} {e}")
    sys.exit(1 if failed else 0)
