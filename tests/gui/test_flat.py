"""Flat test images made with the sample tool: exposure keys on a known grey, where
the view of a test chart starts and which way it moves, and the window title
following the current image."""

import os
import unittest

from guitest import GuiTestCase, brightness, make_image, mark_centres, wait_for

GREY = 0.1
# Each "*" or "/" moves the exposure by half an f-stop: the linear factor is
# 2^0.5, which the display gamma of 2 turns into 2^0.25 on screen.
STEP = 2 ** 0.25


class FlatImages(GuiTestCase):
    def grey_image(self, name, value=GREY):
        return make_image(self.path(name), "--flat", "%g,%g,%g" % (value, value, value),
                          "--face-size", "1024", "--tile-size", "256")

    def chart(self, name="chart.exr"):
        # Magenta in the middle; red, yellow, blue and green in the middles of the top
        # left, top right, bottom left and bottom right quarters.
        return make_image(self.path(name), "--chart", "--face-size", "1024",
                          "--tile-size", "256")

    @staticmethod
    def chart_in_place(shot, middle, quarter, tolerance=4):
        """(ok, description): the chart's discs where a chart centred at `middle` and
        scaled so that its quarter is `quarter` pixels would show them."""
        marks = mark_centres(shot)
        x, y = middle
        expected = {"magenta": (x, y), "red": (x - quarter, y - quarter),
                    "yellow": (x + quarter, y - quarter), "blue": (x - quarter, y + quarter),
                    "green": (x + quarter, y + quarter)}
        ok = all(colour in marks and abs(marks[colour][0] - ex) <= tolerance
                 and abs(marks[colour][1] - ey) <= tolerance
                 for colour, (ex, ey) in expected.items())
        return ok, "discs at %s" % {c: (round(p[0]), round(p[1])) for c, p in marks.items()}

    @staticmethod
    def grey_level(shot):
        # Below right of the middle: on the image whether the view starts centred
        # on it or at its top-left corner.
        return brightness(shot.mean(370, 370, 380, 380))

    def test_star_and_slash_scale_the_exposure(self):
        viewer = self.start(self.grey_image("grey.exr"))

        # 255 * 0.1^(1/2) with gamma 2.
        expected = 255 * GREY ** 0.5
        shot = viewer.wait_for_picture(
            lambda shot: (abs(self.grey_level(shot) - expected) < 8,
                          "%.1f" % self.grey_level(shot)),
            "the grey at exposure 0")
        base = self.grey_level(shot)
        cases = [
            ("asterisk", 1, 1),
            ("asterisk", 2, 3),
            ("slash", 6, -3),
            ("asterisk", 3, 0),
        ]
        for key, presses, stops in cases:
            viewer.key(key, repeat=presses)
            ratio = STEP ** stops
            shot = viewer.wait_for_picture(
                lambda shot: (abs(self.grey_level(shot) / base - ratio) < 0.04 * ratio,
                              "%.3f times the grey" % (self.grey_level(shot) / base)),
                "%d half stops (%.3f times the grey)" % (stops, ratio),
                None if stops == 0 else shot)
        viewer.close()

    def test_arrow_keys_change_the_gamma(self):
        viewer = self.start(self.grey_image("grey.exr"))
        shot = viewer.wait_for_picture(
            lambda shot: (abs(self.grey_level(shot) - 255 * GREY ** 0.5) < 8,
                          "%.1f" % self.grey_level(shot)), "the grey at gamma 2")
        # Right raises the gamma by 0.1 a press, left lowers it.
        for key, presses, gamma in [("Right", 3, 2.3), ("Left", 6, 1.7)]:
            viewer.key(key, repeat=presses)
            expected = 255 * GREY ** (1 / gamma)
            shot = viewer.wait_for_picture(
                lambda shot: (abs(self.grey_level(shot) - expected) < 6,
                              "%.1f" % self.grey_level(shot)),
                "gamma %.1f (%.1f)" % (gamma, expected), shot)
        viewer.close()

    def test_a_flat_image_opens_whole_and_centred(self):
        viewer = self.start(self.chart())
        shot = viewer.screenshot()
        # The widest view shows the whole chart; the window's shorter side fits it.
        side = min(shot.width, shot.height)
        viewer.wait_for_picture(
            lambda shot: self.chart_in_place(shot, (shot.width / 2, shot.height / 2), side / 4),
            "the whole chart in the middle of the window")
        viewer.close()

    def test_zooming_and_sliding_a_flat_image(self):
        viewer = self.start(self.chart())
        shot = viewer.screenshot()
        middle = (shot.width / 2, shot.height / 2)
        quarter = min(shot.width, shot.height) / 4
        shot = viewer.wait_for_picture(lambda shot: self.chart_in_place(shot, middle, quarter),
                                       "the whole chart")
        # "+" zooms about the middle: the discs move away from it.
        viewer.key("plus", repeat=5)

        def zoomed(shot):
            marks = mark_centres(shot)
            red = marks.get("red", (0, 0))
            spread = (middle[0] - red[0]) / quarter
            ok = ("magenta" in marks and abs(marks["magenta"][0] - middle[0]) <= 4
                  and abs(marks["magenta"][1] - middle[1]) <= 4
                  and 1.4 < spread < 2.2 and abs((middle[1] - red[1]) / quarter - spread) < 0.1)
            return ok, "discs at %s" % marks
        shot = viewer.wait_for_picture(zoomed, "the chart zoomed about its middle", shot)

        def magenta(shot):
            return mark_centres(shot).get("magenta", (-1000, -1000))
        # Holding the pointer right of and below the press point slides the view right
        # and down the chart: the chart moves left and up.
        x, y = int(middle[0]), int(middle[1])
        before = magenta(shot)
        viewer.drag(1, (x, y), (x + 150, y + 100), hold=0.5)
        shot = viewer.wait_for_picture(
            lambda shot: (magenta(shot)[0] < before[0] - 40 and magenta(shot)[1] < before[1] - 20,
                          "magenta at %s, from %s" % (magenta(shot), before)),
            "the chart moved left and up", shot)
        before = magenta(shot)
        viewer.drag(1, (x, y), (x - 150, y - 100), hold=0.5)
        viewer.wait_for_picture(
            lambda shot: (magenta(shot)[0] > before[0] + 40 and magenta(shot)[1] > before[1] + 20,
                          "magenta at %s, from %s" % (magenta(shot), before)),
            "the chart moved right and down", shot)
        viewer.close()

    def test_service_information_over_a_flat_image(self):
        viewer = self.start(self.chart())
        viewer.move(370, 370)
        plain = viewer.wait_for_picture(
            lambda shot: self.chart_in_place(shot, (shot.width / 2, shot.height / 2),
                                             min(shot.width, shot.height) / 4),
            "the chart")
        # The panel covers the top left: what it darkens shows it is there, and the
        # pointer's image position in it must not stop the drawing with an error.
        viewer.key("backslash")
        viewer.wait_for_picture(
            lambda shot: (brightness(shot.mean(10, 10, 60, 60)) <
                          0.8 * brightness(plain.mean(10, 10, 60, 60)), "no panel"),
            "the service panel", plain)
        viewer.assert_no_dialog_for(2)
        viewer.close()

    def test_title_follows_the_current_image(self):
        first = self.grey_image("first.exr")
        second = self.grey_image("second.exr", 0.3)
        viewer = self.start(first, second)
        wait_for(lambda: viewer.title() == first, "the first image's name as title")
        viewer.key("s")
        wait_for(lambda: viewer.title() == second, "the second image's name as title")
        viewer.key("s")
        wait_for(lambda: viewer.title() == first, "the first image's name again")
        viewer.key("c")
        wait_for(lambda: viewer.title() == "KalvoraViewer", "the program's name once closed")
        viewer.close()


if __name__ == "__main__":
    unittest.main()
