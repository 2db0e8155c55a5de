"""The text panels hold their text: the zoom box, the information and service
panel and the help panel, in both renderers, in English and German, in a small
and a large window. On a flat grey image a panel is the rectangle it darkens and
its text the pixels it brightens; no text pixel may lie outside its panel. (The
zoom box is the same panel as the information panel with one line; the viewer's
unit tests cover it.)"""

import unittest

from guitest import GuiTestCase, brightness, make_image

GREY = 0.1
SIZES = ((500, 500), (1280, 1024))
LANGUAGES = ("C.UTF-8", "de_DE.UTF-8")


def panel_and_text(plain, shot):
    """The bounding rectangle (x0, y0, x1, y1, inclusive) of the pixels `shot`
    darkens against `plain`, how many of them there are, and the pixels it
    brightens (text)."""
    darkened, text = [], []
    width = shot.width
    before = [r + g + b for r, g, b in zip(plain.pixels[0::3], plain.pixels[1::3],
                                           plain.pixels[2::3])]
    after = [r + g + b for r, g, b in zip(shot.pixels[0::3], shot.pixels[1::3],
                                          shot.pixels[2::3])]
    for i, (b, a) in enumerate(zip(before, after)):
        if a < 0.85 * b:
            darkened.append((i % width, i // width))
        elif a > b + 90:
            text.append((i % width, i // width))
    if not darkened:
        return None, 0, text
    xs = [p[0] for p in darkened]
    ys = [p[1] for p in darkened]
    return (min(xs), min(ys), max(xs), max(ys)), len(darkened), text


class PanelsHoldTheirText(GuiTestCase):
    screen = (1400, 1100)

    def check_panel(self, viewer, plain, keys, what, repeat=1, window=None, after=None):
        """Presses keys, checks the one panel shown, and returns the picture.
        With the window's (width, height), the panel must also stand clear of its
        edges: one cut off by the window ends at an edge. With `after`, the picture
        before the keys, the panel must change from it."""
        for key in keys:
            viewer.key(key, repeat=repeat)

        def holds(shot):
            box, count, text = panel_and_text(plain, shot)
            if box is None or len(text) < 30:
                return False, "no panel with text"
            if window and not (box[0] > 0 and box[1] > 0 and box[2] < window[0] - 1
                               and box[3] < window[1] - 1):
                return False, "panel %s not inside the %d x %d window" % (box, *window)
            area = (box[2] - box[0] + 1) * (box[3] - box[1] + 1)
            # One rectangle, not two panels or a moving picture.
            if count + len(text) < 0.9 * area:
                return False, "darkened pixels not a rectangle: %s, %d of %d" % (box, count, area)
            outside = [p for p in text
                       if not (box[0] <= p[0] <= box[2] and box[1] <= p[1] <= box[3])]
            return not outside, "text outside the panel %s: %d pixels, e.g. %s" % (
                box, len(outside), outside[:5])
        return viewer.wait_for_picture(holds, what, changed_from=after)

    def check_all(self, renderer, lang, direct3d):
        image = make_image(self.path("grey.exr"), "--flat", "%g,%g,%g" % (GREY, GREY, GREY),
                           "--face-size", "2048", "--tile-size", "256")
        # One run per window size: the zoom box is left behind.
        for width, height in SIZES:
            with self.subTest(size=(width, height)):
                viewer = self.start(image, lang=lang, direct3d=direct3d,
                                    environment={"KALVORA_RENDERER": renderer})
                if viewer.geometry() != (width, height):
                    viewer.place(0, 0, width, height)
                # The square image fits the window's height: a little closer, it
                # fills the width as well, still below 100 %.
                viewer.shown()
                viewer.key("plus", repeat=3)

                def filled(shot):
                    corners = [brightness(shot.pixel(x, y)) for x, y in
                               ((2, 2), (width - 3, 2), (width // 2, height // 2))]
                    return min(corners) > 40, "corners %s" % corners
                plain = viewer.wait_for_picture(filled, "the grey image filling the view")
                self.check_panel(viewer, plain, ["i"], "the information panel")
                self.check_panel(viewer, plain, ["backslash"], "the service panel")
                viewer.key("backslash")
                viewer.key("i")
                viewer.settled()
                shown = self.check_panel(viewer, plain, ["h"], "the help panel",
                                         window=(width, height))
                # The small window takes the help in pages: every one fits.
                if (width, height) == SIZES[0]:
                    for turns in (1, 2, 3):
                        shown = self.check_panel(
                            viewer, plain, ["p"], "the help panel after %d turns" % turns,
                            window=(width, height), after=shown)
                viewer.key("h")
                viewer.settled()
                viewer.close()

    def test_opengl_english(self):
        self.check_all("opengl", LANGUAGES[0], False)

    def test_opengl_german(self):
        self.check_all("opengl", LANGUAGES[1], False)

    def test_direct3d_english(self):
        self.check_all("d3d9", LANGUAGES[0], True)

    def test_direct3d_german(self):
        self.check_all("d3d9", LANGUAGES[1], True)


if __name__ == "__main__":
    unittest.main()
