"""kalvora-snapshot against the window: a snapshot of the view the window shows,
at the window's size, is the window's own screenshot within a small tolerance,
with either renderer drawing both."""

import os
import struct
import subprocess
import unittest
import zlib

from guitest import GuiTestCase, Image, make_image
from test_panorama import centre_is

SNAPSHOT = os.environ.get("KALVORA_SNAPSHOT", "")


def read_png(path):
    """An 8-bit RGB or RGBA PNG without interlacing, as an Image of RGB pixels."""
    with open(path, "rb") as file:
        data = file.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    position, idat, header = 8, b"", None
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        body = data[position + 8:position + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        position += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError("an 8-bit RGB PNG was expected")
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                predictor = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                line[i] = (line[i] + predictor) & 255
        rows.append(bytes(line))
        previous = line
    pixels = bytearray()
    for line in rows:
        for x in range(width):
            pixels += line[x * channels:x * channels + 3]
    return Image(b"P6\n%d %d\n255\n" % (width, height) + bytes(pixels))


def differences(a, b):
    """Mean absolute difference per channel, and the share of pixels off by more
    than 24 in any channel."""
    total, off = 0, 0
    for i in range(0, len(a.pixels), 3):
        d = [abs(a.pixels[i + c] - b.pixels[i + c]) for c in range(3)]
        total += sum(d)
        off += max(d) > 24
    count = a.width * a.height
    return total / (3.0 * count), off / float(count)


@unittest.skipUnless(SNAPSHOT, "KALVORA_SNAPSHOT is not set")
class SnapshotMatchesTheWindow(GuiTestCase):
    def check(self, renderer):
        sample = make_image(self.path("sample.exr"))
        viewer = self.start(sample, direct3d=True, environment={"KALVORA_RENDERER": renderer})
        viewer.wait_for_picture(centre_is("red"), "the red mark ahead")
        # Out of the way: the pointer's position shows in no panel of the start view.
        viewer.move(1, 1)
        shot = viewer.settled()
        picture = self.path("snapshot.png")
        environment = dict(self.display.env(), KALVORA_RENDERER=renderer)
        if renderer != "opengl":
            environment.pop("DISPLAY")
        result = subprocess.run(
            [SNAPSHOT, "--size", "%dx%d" % (shot.width, shot.height), sample, picture],
            env=environment, capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        snapshot = read_png(picture)
        self.assertEqual((snapshot.width, snapshot.height), (shot.width, shot.height))
        mean, off = differences(shot, snapshot)
        self.assertLess(mean, 2.0, "mean difference %.2f" % mean)
        self.assertLess(off, 0.01, "%.2f%% of the pixels differ" % (100 * off))
        viewer.close()

    def test_the_software_device(self):
        self.check("d3d9")

    def test_opengl(self):
        self.check("opengl")


if __name__ == "__main__":
    unittest.main()
