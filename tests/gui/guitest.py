"""Drives the real KalvoraViewer on a private Xvfb display with xdotool and reads
its windows back as screenshots.

Every test process starts its own X server on a free display (Xvfb picks the
number itself and reports it through -displayfd), so test files can run in
parallel. The program runs from a folder of its own without the Direct3D 9
library, as on a machine without Direct3D, unless a test asks for the library.
Either way it draws with OpenGL on Mesa's llvmpipe, whose shader path works, so
no reduced-quality notice comes unless a test takes that path away. The program
runs with HOME and the XDG folders in a temporary folder, so GTK's file chooser
and settings write nothing outside it.
"""

import contextlib
import ctypes
import os
import shutil
import subprocess
import tempfile
import time
import unittest

PROGRAM = os.environ.get("KALVORA_PROGRAM", "")
SAMPLE_TOOL = os.environ.get("KALVORA_SAMPLE_TOOL", "")
SCREEN = (1024, 768)
FRAME_SIZE = (500, 500)
IMPORT = "/usr/bin/import"


def wait_for(predicate, what, timeout=20.0, interval=0.1):
    """Polls until predicate() returns something true and returns it."""
    end = time.monotonic() + timeout
    while True:
        result = predicate()
        if result:
            return result
        if time.monotonic() > end:
            raise AssertionError("timed out after %.0f s waiting for %s" % (timeout, what))
        time.sleep(interval)


class Display:
    """A private Xvfb server."""

    def __init__(self, options=(), screen=SCREEN):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
             "%dx%dx24" % screen, "-nolisten", "tcp", "-noreset"] + list(options),
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as reader:
            while not number.endswith(b"\n"):
                chunk = reader.read(1)
                if not chunk:
                    raise RuntimeError("Xvfb did not report a display number")
                number += chunk
        self.name = ":" + number.decode().strip()

    def env(self):
        return dict(os.environ, DISPLAY=self.name)

    def run(self, *command):
        return subprocess.run(list(command), env=self.env(), check=True,
                              capture_output=True, text=True).stdout

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    # Xlib's XEvent is 24 longs whatever the kind.
    _fields_ = [("client", _ClientMessage), ("pad", ctypes.c_long * 24)]


@contextlib.contextmanager
def xlib_connection(display_name):
    """Xlib and a connection of its own to the display, closed however the block ends."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.c_void_p]
    x11.XGetSelectionOwner.restype = ctypes.c_ulong
    x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(display_name.encode())
    if not display:
        raise RuntimeError("cannot open display " + display_name)
    try:
        yield x11, display
    finally:
        x11.XCloseDisplay(display)


def request_close(display_name, window):
    """What a window manager's close button does: sends the window the
    WM_DELETE_WINDOW message (Xvfb runs no window manager to do it)."""
    with xlib_connection(display_name) as (x11, display):
        event = _Event()
        event.client.type = 33  # ClientMessage
        event.client.window = window
        event.client.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.client.format = 32
        event.client.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.client.data[1] = 0  # CurrentTime
        x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
        x11.XFlush(display)


def window_manager_running(display_name):
    """Whether a window manager has taken the display's first screen: one that
    follows the ICCCM owns the selection WM_S0 once it manages the screen."""
    with xlib_connection(display_name) as (x11, display):
        return x11.XGetSelectionOwner(display, x11.XInternAtom(display, b"WM_S0", 0)) != 0


WINDOW_MANAGER = "/usr/bin/openbox"


class WindowManager:
    """A small window manager on a display: it frames, places and sizes the
    program's windows itself, and maps them later than a bare X server does.
    Its settings and logs go to `folder`."""

    def __init__(self, display, folder):
        self.display = display
        home = os.path.join(folder, "window-manager")
        os.makedirs(home, mode=0o700, exist_ok=True)
        env = display.env()
        env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_CACHE_HOME=os.path.join(home, ".cache"),
                   XDG_DATA_HOME=os.path.join(home, ".local/share"))
        self.log = os.path.join(home, "window-manager.log")
        with open(self.log, "wb") as log:
            self.process = subprocess.Popen([WINDOW_MANAGER, "--sm-disable"], env=env, cwd=home,
                                            stdin=subprocess.DEVNULL, stdout=log,
                                            stderr=subprocess.STDOUT)
        try:
            wait_for(lambda: self.process.poll() is not None
                     or window_manager_running(display.name), "the window manager to start")
            if self.process.poll() is not None:
                with open(self.log, errors="replace") as log:
                    raise AssertionError("the window manager ended with %s:\n%s"
                                         % (self.process.returncode, log.read()))
        except BaseException:
            self.stop()
            raise

    def stop(self):
        """Ends the window manager and waits until the screen is free of it."""
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        wait_for(lambda: not window_manager_running(self.display.name),
                 "the window manager to leave the screen")


class Image:
    """A screenshot: width, height and 8-bit RGB pixels."""

    def __init__(self, ppm):
        fields = []
        position = 0
        # Header: magic, width, height, maximum value, each ended by white space.
        while len(fields) < 4:
            while ppm[position:position + 1].isspace():
                position += 1
            start = position
            while not ppm[position:position + 1].isspace():
                position += 1
            fields.append(ppm[start:position])
        if fields[0] != b"P6" or fields[3] != b"255":
            raise ValueError("not an 8-bit binary PPM")
        self.width, self.height = int(fields[1]), int(fields[2])
        self.pixels = ppm[position + 1:]

    def pixel(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.pixels[i:i + 3])

    def mean(self, x0, y0, x1, y1):
        """Mean RGB over the rectangle [x0, x1) x [y0, y1)."""
        total = [0, 0, 0]
        for y in range(y0, y1):
            for x in range(x0, x1):
                p = self.pixel(x, y)
                for c in range(3):
                    total[c] += p[c]
        n = (x1 - x0) * (y1 - y0)
        return tuple(t / n for t in total)

    def centre(self, radius=3):
        cx, cy = self.width // 2, self.height // 2
        return self.mean(cx - radius, cy - radius, cx + radius + 1, cy + radius + 1)


def brightness(rgb):
    return sum(rgb) / 3.0


def hue(rgb):
    """Hue in degrees and saturation (0..1) of an RGB triple."""
    r, g, b = (c / 255.0 for c in rgb)
    high, low = max(r, g, b), min(r, g, b)
    if high == low:
        return 0.0, 0.0
    d = high - low
    if high == r:
        h = ((g - b) / d) % 6
    elif high == g:
        h = (b - r) / d + 2
    else:
        h = (r - g) / d + 4
    return h * 60.0, d / high


# Hues of the sample panorama's marks, one per cube direction.
MARK_HUES = {"red": 0, "yellow": 60, "green": 120, "cyan": 180, "blue": 230, "magenta": 300}


def mark_colour(rgb):
    """The name of the mark colour nearest to rgb, or None for an unsaturated colour."""
    h, saturation = hue(rgb)
    if saturation < 0.35:
        return None
    def distance(name):
        d = abs(h - MARK_HUES[name]) % 360
        return min(d, 360 - d)
    best = min(MARK_HUES, key=distance)
    return best if distance(best) < 30 else None


def mark_centres(shot, step=2):
    """The centre on screen of each mark colour seen in at least 10 sampled pixels.
    Only bright pixels count: sharpening draws faint rims of the opposite hue around
    every mark, which would pull that hue's centre towards it."""
    sums = {}
    for y in range(0, shot.height, step):
        for x in range(0, shot.width, step):
            rgb = shot.pixel(x, y)
            colour = mark_colour(rgb) if max(rgb) >= 200 else None
            if colour:
                total = sums.setdefault(colour, [0, 0, 0])
                total[0] += x
                total[1] += y
                total[2] += 1
    return {colour: (total[0] / total[2], total[1] / total[2])
            for colour, total in sums.items() if total[2] >= 10}


DIRECT3D_LIBRARY = "libkvd3d9.so"

# The environment of a run where OpenGL starts but lacks its shader path: Mesa
# leaves out the floating-point textures the tone-mapping program reads.
WITHOUT_SHADER_PATH = {"MESA_EXTENSION_OVERRIDE": "-GL_ARB_texture_float"}


def program_without_direct3d(folder):
    """A copy of the program in `folder` with everything it finds beside itself
    but the Direct3D 9 library: the program looks for its files next to its own
    path, so the copy sees a machine without Direct3D."""
    source = os.path.dirname(PROGRAM)
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(source):
        if name in (DIRECT3D_LIBRARY, os.path.basename(PROGRAM)):
            continue
        os.symlink(os.path.join(source, name), os.path.join(folder, name))
    copy = os.path.join(folder, os.path.basename(PROGRAM))
    shutil.copy2(PROGRAM, copy)
    return copy


def make_image(path, *options):
    subprocess.run([SAMPLE_TOOL] + list(options) + [path], check=True,
                   stdout=subprocess.DEVNULL)
    return path


class Viewer:
    """One run of the program on a display."""

    def __init__(self, display, folder, args=(), lang="C.UTF-8", dismiss_notice=False,
                 environment=None, boxes_before_frame=0, program=PROGRAM):
        self.display = display
        home = os.path.join(folder, "home")
        runtime = os.path.join(folder, "runtime")
        for path in (home, runtime):
            os.makedirs(path, mode=0o700, exist_ok=True)
        env = display.env()
        env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_DATA_HOME=os.path.join(home, ".local/share"),
                   XDG_CACHE_HOME=os.path.join(home, ".cache"), XDG_RUNTIME_DIR=runtime,
                   GSETTINGS_BACKEND="memory", NO_AT_BRIDGE="1", LANG=lang, LC_ALL=lang,
                   LANGUAGE="")
        env.pop("KALVORA_RENDERER", None)
        env.update(environment or {})
        self.log = os.path.join(folder, "program.log")
        with open(self.log, "wb") as log:
            self.process = subprocess.Popen([program] + list(args), env=env, cwd=folder,
                                            stdout=log, stderr=subprocess.STDOUT)
        self.frame = None
        self.early_boxes = []
        for _ in range(boxes_before_frame):
            box = self.wait_for_dialog("a box before the main frame")
            self.early_boxes.append(self.name(box))
            self.dismiss(box)
        # The frame shows first, with a title; boxes have none.
        self.frame = wait_for(self._named_window, "the main frame")
        if dismiss_notice:
            # For runs where OpenGL lacks its shader path: the notice is due.
            notice = self.wait_for_dialog("the reduced-quality notice")
            self.dismiss(notice)

    # -------------------------------------------------------------- windows

    def _xdotool(self, *arguments, check=True):
        result = subprocess.run(["xdotool"] + [str(a) for a in arguments],
                                env=self.display.env(), capture_output=True, text=True)
        if check and result.returncode != 0:
            raise AssertionError("xdotool %s failed: %s" % (arguments, result.stderr))
        return result.stdout

    def windows(self):
        """Ids of the program's visible top-level windows."""
        self.assert_running()
        out = self._xdotool("search", "--onlyvisible", "--pid", self.process.pid, check=False)
        return [int(w) for w in out.split()]

    def _named_window(self):
        for window in self.windows():
            if self.name(window):
                return window
        return None

    def name(self, window):
        return self._xdotool("getwindowname", window, check=False).strip()

    def dialogs(self):
        return [w for w in self.windows() if w != self.frame]

    def wait_for_dialog(self, what, timeout=20.0):
        return wait_for(lambda: (self.dialogs() or [None])[0], what, timeout)

    def wait_until_no_dialog(self, what="the box to close"):
        wait_for(lambda: not self.dialogs(), what)

    def assert_no_dialog_for(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if self.dialogs():
                raise AssertionError("an unexpected window opened: %s"
                                     % [self.name(w) for w in self.dialogs()])
            time.sleep(0.1)

    def name_file(self, title, path):
        """Names the file in the file dialog of that title once it shows, and
        presses Return; returns the dialog."""
        dialog = wait_for(lambda: [w for w in self.dialogs() if self.name(w) == title],
                          "the dialog '%s'" % title)[0]
        self._xdotool("windowfocus", "--sync", dialog)
        self._xdotool("type", "--delay", 20, path)
        # GTK completes a typed path as it comes; Return must find it typed whole.
        time.sleep(1)
        self._xdotool("key", "Return")
        return dialog

    def dismiss(self, window, key="Return"):
        self._xdotool("windowfocus", "--sync", window)
        self._xdotool("key", key)
        wait_for(lambda: window not in self.windows(), "window %d to close" % window)

    def title(self):
        return self.name(self.frame)

    def placement(self):
        """The frame's place and size: x, y, width, height."""
        out = self._xdotool("getwindowgeometry", "--shell", self.frame)
        values = dict(line.split("=", 1) for line in out.split())
        return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))

    def geometry(self):
        return self.placement()[2:]

    def place(self, x, y, width, height):
        """Moves and sizes the frame as a window manager would, and waits for the
        picture drawn at the new size (the program has then seen the move too)."""
        before = self.screenshot()
        self._xdotool("windowmove", "--sync", self.frame, x, y)
        self._xdotool("windowsize", "--sync", self.frame, width, height)
        self.settled(changed_from=before)

    # -------------------------------------------------------------- input

    def focus(self):
        self._xdotool("windowfocus", "--sync", self.frame)

    def key(self, *keys, repeat=1):
        self.focus()
        self._xdotool("key", "--delay", 20, "--repeat", repeat, *keys)

    def type_into(self, window, text):
        """Types text into a window of the program (a dialog's entry)."""
        self._xdotool("windowfocus", "--sync", window)
        self._xdotool("type", "--delay", 10, text)

    def move(self, x, y):
        self._xdotool("mousemove", "--window", self.frame, x, y)

    def click(self, button, x=250, y=250):
        self.move(x, y)
        self._xdotool("click", button)

    def drag(self, button, start, end, steps=10, hold=0.0):
        """Presses at start, moves to end in steps, waits `hold` seconds there (the
        view keeps moving while a flat or panorama drag is held), releases."""
        self.move(*start)
        self._xdotool("mousedown", button)
        for i in range(1, steps + 1):
            self.move(start[0] + (end[0] - start[0]) * i // steps,
                      start[1] + (end[1] - start[1]) * i // steps)
            time.sleep(0.03)
        time.sleep(hold)
        self._xdotool("mouseup", button)

    # -------------------------------------------------------------- pixels

    def screenshot(self, window=None):
        ppm = subprocess.run([IMPORT, "-window", str(window or self.frame), "-depth", "8", "ppm:-"],
                             env=self.display.env(), check=True, capture_output=True).stdout
        return Image(ppm)

    def shown(self):
        """The first settled picture of an opened image."""
        wait_for(lambda: self.title() not in ("", "KalvoraViewer"), "an image to open")
        return self.settled()

    def settled(self, changed_from=None, timeout=20.0):
        """A screenshot once two in a row agree (tiles loaded, animation over).
        With `changed_from`, the picture must first differ from that one, so that
        input still on its way cannot be mistaken for no change."""
        if changed_from is not None:
            wait_for(lambda: self.screenshot().pixels != changed_from.pixels,
                     "the picture to change", timeout)
        unchanged = []

        def same():
            shot = self.screenshot()
            if unchanged and shot.pixels != unchanged[-1].pixels:
                unchanged.clear()
            unchanged.append(shot)
            if len(unchanged) >= 3:
                return shot
            time.sleep(0.25)
            return None
        return wait_for(same, "the picture to settle", timeout, interval=0)

    def wait_for_picture(self, check, what, changed_from=None, timeout=30.0):
        """Waits until a steady picture passes check and returns it. check(shot)
        returns (ok, description); the last description explains a failure. Only
        pictures that stayed the same between two screenshots are judged, so a view
        still moving through the input's steps cannot pass by chance; waiting keeps
        a busy machine, where tiles and input arrive late, from failing the test."""
        if changed_from is not None:
            wait_for(lambda: self.screenshot().pixels != changed_from.pixels,
                     "the picture to change (%s)" % what, timeout)
        end = time.monotonic() + timeout
        previous = None
        description = "not steady"
        while True:
            shot = self.screenshot()
            if previous is not None and shot.pixels == previous.pixels:
                ok, description = check(shot)
                if ok:
                    return shot
            if time.monotonic() > end:
                raise AssertionError("%s: still %s after %.0f s" % (what, description, timeout))
            previous = shot
            time.sleep(0.2)

    # -------------------------------------------------------------- life

    def assert_running(self):
        if self.process.poll() is not None:
            raise AssertionError("the program ended with %s:\n%s"
                                 % (self.process.returncode, self.output()))

    def cpu_seconds(self):
        """User and system CPU time the program has used so far, all its threads."""
        with open("/proc/%d/stat" % self.process.pid) as stat:
            # The command name may hold spaces; the fields after it start at field 3.
            fields = stat.read().rsplit(")", 1)[1].split()
        ticks = int(fields[14 - 3]) + int(fields[15 - 3])  # utime, stime
        return ticks / os.sysconf("SC_CLK_TCK")

    def idle_cpu(self, seconds=4.0):
        """The share of one core the program uses while nothing happens to it."""
        before, start = self.cpu_seconds(), time.monotonic()
        time.sleep(seconds)
        return (self.cpu_seconds() - before) / (time.monotonic() - start)

    def output(self):
        with open(self.log, errors="replace") as log:
            return log.read()

    def close(self):
        """Ends the program through its exit key and expects a clean exit."""
        if self.process.poll() is None:
            for dialog in self.dialogs():
                self.dismiss(dialog, "Escape")
            self.key("x")
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
                raise AssertionError("the program did not end on 'x':\n" + self.output())
        if self.process.returncode != 0:
            raise AssertionError("the program ended with %s:\n%s"
                                 % (self.process.returncode, self.output()))

    def seconds_to_exit(self, action, limit=10.0):
        """Runs action (input that should end the program) and returns the seconds
        until the process has ended, which must be with status 0."""
        self.focus()
        start = time.monotonic()
        action()
        try:
            self.process.wait(limit)
        except subprocess.TimeoutExpired:
            self.kill()
            raise AssertionError("the program did not end within %.0f s:\n%s"
                                 % (limit, self.output()))
        elapsed = time.monotonic() - start
        if self.process.returncode != 0:
            raise AssertionError("the program ended with %s:\n%s"
                                 % (self.process.returncode, self.output()))
        return elapsed

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


class GuiTestCase(unittest.TestCase):
    """One X server per test file; a temporary folder and a fresh program per test."""

    # Options and screen size of the class's X server.
    display_options = ()
    screen = SCREEN

    @classmethod
    def setUpClass(cls):
        if not PROGRAM or not SAMPLE_TOOL:
            raise unittest.SkipTest("KALVORA_PROGRAM and KALVORA_SAMPLE_TOOL are not set")
        cls.program_folder = tempfile.mkdtemp(prefix="kalvora-program-")
        cls.plain_program = program_without_direct3d(cls.program_folder)
        cls.display = Display(cls.display_options, cls.screen)

    @classmethod
    def tearDownClass(cls):
        cls.display.stop()
        shutil.rmtree(cls.program_folder, ignore_errors=True)

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="kalvora-gui-")
        self.viewers = []

    def tearDown(self):
        for viewer in self.viewers:
            viewer.kill()
        shutil.rmtree(self.folder, ignore_errors=True)

    def start(self, *args, direct3d=False, **options):
        """Runs the program; with `direct3d` the one beside the Direct3D 9 library."""
        options.setdefault("program", PROGRAM if direct3d else self.plain_program)
        viewer = Viewer(self.display, self.folder, args, **options)
        self.viewers.append(viewer)
        return viewer

    def path(self, name):
        return os.path.join(self.folder, name)
