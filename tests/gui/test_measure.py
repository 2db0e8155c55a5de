"""Measuring in the stereo pair: picking a marker in both images with Control and
two clicks, the saved records, undo, line mode and the questions that keep
records from being lost."""

import csv
import io
import math
import os
import re
import resource
import unittest

import test_database
from test_picture import read_picture
from guitest import GuiTestCase, brightness, hue, make_image, wait_for

BASE = 0.6
MARKER = (1.2, -0.4, 2.2)  # the first marker of the sample scene, metres
# The second marker, behind on the right: apart from the first in every axis.
SECOND_MARKER = (2.0, 0.3, -1.2)
# Presses of "6" (turn right by 5 % of the field of view) that bring the second
# marker into view without the first one, or the yellow disc of the +x face.
TURNS_TO_SECOND_MARKER = 30


def orange(rgb):
    h, saturation = hue(rgb)
    return saturation > 0.6 and 15 < h < 65 and brightness(rgb) > 100


def marker_box(shot):
    """Bounding box and centre of the orange marker disc in a screenshot."""
    points = [(x, y) for y in range(0, shot.height, 2) for x in range(0, shot.width, 2)
              if orange(shot.pixel(x, y))]
    if not points:
        return None
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    return (min(xs), min(ys), max(xs), max(ys)), (sum(xs) // len(xs), sum(ys) // len(ys))


def green_pixels(shot):
    """Pixels of the green that point hotspots are drawn in."""
    return sum(1 for y in range(shot.height) for x in range(shot.width)
               if shot.pixel(x, y)[1] > 200 and max(shot.pixel(x, y)[0], shot.pixel(x, y)[2]) < 90)


def dot_centre(shot, box):
    """Centre of the black dot inside the marker disc (the ground around the disc
    can be as dark, so only the inner part of the disc counts)."""
    x0, y0, x1, y1 = box
    cx, cy, r = (x0 + x1) / 2, (y0 + y1) / 2, 0.6 * min(x1 - x0, y1 - y0) / 2
    dark = [(x, y) for y in range(y0, y1 + 1) for x in range(x0, x1 + 1)
            if (x - cx) ** 2 + (y - cy) ** 2 < r * r and brightness(shot.pixel(x, y)) < 20]
    if not dark:
        return None
    return (round(sum(p[0] for p in dark) / len(dark)), round(sum(p[1] for p in dark) / len(dark)))


class Measuring:
    """Steps of measuring in the pair, for the test cases below."""

    def pair(self):
        upper = make_image(self.path("upper.exr"), "--face-size", "512", "--tile-size", "256")
        lower = make_image(self.path("lower.exr"), "--face-size", "512", "--tile-size", "256",
                           "--eye-y", "-%g" % BASE)
        return upper, lower

    def control_click(self, viewer, x, y):
        viewer.move(x, y)
        viewer._xdotool("keydown", "ctrl")
        viewer._xdotool("click", 1)
        viewer._xdotool("keyup", "ctrl")

    def pick_marker(self, viewer):
        """Control-click on the marker, then on its dot once zoomed in."""
        before = viewer.settled()
        found = marker_box(before)
        self.assertIsNotNone(found, "the marker is in view")
        self.control_click(viewer, *found[1])
        zoomed = viewer.settled(changed_from=before)
        found = marker_box(zoomed)
        self.assertIsNotNone(found, "the marker after zooming in")
        dot = dot_centre(zoomed, found[0])
        self.assertIsNotNone(dot, "the marker's dot after zooming in")
        self.control_click(viewer, *dot)
        viewer.settled(changed_from=zoomed)

    def menu(self, viewer, downs):
        viewer.click(3, 20, 20)
        viewer.wait_for_dialog("the context menu")
        viewer._xdotool("key", "--delay", 50, *(["Down"] * downs + ["Return"]))

    def save_as(self, viewer, path):
        self.menu(viewer, 3)  # Open, Open URL, Save
        return self.save_in_dialog(viewer, path)

    def save_in_dialog(self, viewer, path, title="Save measurement(s)..."):
        return viewer.name_file(title, path)

    def measured_point(self, viewer):
        self.pick_marker(viewer)  # upper image; the lower one is shown next
        self.pick_marker(viewer)

    def point_measured_in_point_mode(self, viewer):
        viewer.shown()
        self.menu(viewer, 6)  # Point mode
        viewer.wait_until_no_dialog("the menu to close")
        self.measured_point(viewer)


class MeasureTest(Measuring, GuiTestCase):
    def test_a_marker_measured_in_point_mode_is_saved_and_undone(self):
        upper, lower = self.pair()
        # Named relative to the program's folder, as on a command line.
        viewer = self.start(os.path.basename(upper), os.path.basename(lower))
        self.point_measured_in_point_mode(viewer)
        self.assertEqual(viewer.title(), upper, "the image's path made absolute")
        # Saved elsewhere: the program stays in its folder, where the relative
        # paths of its images lead.
        os.mkdir(self.path("elsewhere"))
        saved = self.path("elsewhere/points.txt")
        # A file that cannot be made is reported, and the point stays to be saved
        # elsewhere: no file can be made in /proc, not even by root.
        self.save_as(viewer, "/proc/measurements.txt")
        error = wait_for(lambda: [w for w in viewer.dialogs()
                                  if viewer.name(w) != "Save measurement(s)..."],
                         "the error box")[0]
        self.assertEqual(viewer.name(error), "")
        viewer.dismiss(error)
        viewer.wait_until_no_dialog("the error box and the save dialog to close")
        self.save_as(viewer, saved)
        wait_for(lambda: os.path.exists(saved), "the saved file")
        viewer.wait_until_no_dialog("the save dialog to close")
        self.assertEqual(os.readlink("/proc/%d/cwd" % viewer.process.pid), self.folder)
        with open(saved) as f:
            text = f.read()
        self.assertRegex(text, r"^P1 \t[-0-9.e]+, [-0-9.e]+, [-0-9.e]+\n$")
        position = [float(v) for v in text.split("\t")[1].split(",")]
        print("recovered", position, "true", MARKER)
        for got, want in zip(position, MARKER):
            self.assertAlmostEqual(got, want, delta=0.05)

        # Saving again over the file asks first; No keeps the file as it is.
        with open(saved, "w") as f:
            f.write("kept\n")
        self.save_as(viewer, saved)
        question = wait_for(lambda: [w for w in viewer.dialogs()
                                     if viewer.name(w) != "Save measurement(s)..."],
                            "the overwrite question")[0]
        viewer.dismiss(question, "Escape")
        save_dialog = viewer.wait_for_dialog("the save dialog")
        viewer.dismiss(save_dialog, "Escape")
        with open(saved) as f:
            self.assertEqual(f.read(), "kept\n")

        # Undo takes the point and its green hotspot away; with nothing unsaved
        # the program ends without a question.
        with_point = viewer.settled()
        self.assertGreater(green_pixels(with_point), 0, "the point hotspot")
        # A picture of the view shows the point's hotspot and label as the window does.
        picture = self.path("elsewhere/view.png")
        viewer.key("e")
        viewer.name_file("Save view as picture...", picture)
        wait_for(lambda: os.path.exists(picture), "the picture")
        viewer.wait_until_no_dialog("the picture dialog to close")
        self.assertEqual(read_picture(picture).pixels, with_point.pixels)
        viewer.key("u")
        without = viewer.settled(changed_from=with_point)
        self.assertEqual(green_pixels(without), 0, "no point hotspot after undo")
        viewer.close()

    def test_a_point_saved_in_german_keeps_its_decimal_points(self):
        # The German locale writes decimal commas; the table's numbers and those of
        # the text form keep the point, and the name's extension alone chooses the
        # table.
        upper, lower = self.pair()
        viewer = self.start(upper, lower, lang="de_DE.UTF-8")
        self.point_measured_in_point_mode(viewer)
        table = self.path("points, north.csv")
        self.menu(viewer, 3)  # Open, Open URL, Save
        self.save_in_dialog(viewer, table, title="Messung(en) speichern...")
        wait_for(lambda: os.path.exists(table), "the saved table")
        viewer.wait_until_no_dialog("the save dialog to close")
        with open(table, newline="", encoding="utf-8") as f:
            text = f.read()
        rows = list(csv.reader(io.StringIO(text)))
        self.assertEqual(len(rows), 2, text)
        header, row = rows
        self.assertEqual(header[:5], ["kind", "id", "x (m)", "y (m)", "z (m)"])
        self.assertEqual(header[-2:], ["image 1", "image 2"])
        self.assertEqual(len(row), len(header), text)
        self.assertEqual(row[:2], ["point", "1"])
        self.assertTrue(text.endswith("\r\n"), "RFC 4180 line ends")
        for got, want in zip(row[2:5], MARKER):
            self.assertRegex(got, r"^-?[0-9.]+(e[-+]?[0-9]+)?$")
            self.assertAlmostEqual(float(got), want, delta=0.05)
        error = [float(v) for v in row[5:8]]
        self.assertGreater(max(abs(v) for v in error), 0, "the point's error box")
        self.assertEqual(row[8:12], ["", "", "", ""], "no length, no angles")
        self.assertEqual(row[12:], [upper, lower])

        # ", " separates the text form's numbers: a decimal comma would make six
        # of three. The numbers are the table's, to the text form's six digits.
        saved = self.path("points.txt")
        self.menu(viewer, 3)
        self.save_in_dialog(viewer, saved, title="Messung(en) speichern...")
        wait_for(lambda: os.path.exists(saved), "the saved measurements")
        viewer.wait_until_no_dialog("the save dialog to close")
        with open(saved, encoding="utf-8") as f:
            text = f.read()
        self.assertRegex(text, r"^P1 \t[-0-9.e+]+, [-0-9.e+]+, [-0-9.e+]+\n$")
        for got, want in zip(text.split("\t")[1].split(", "), row[2:5]):
            self.assertAlmostEqual(float(got), float(want),
                                   delta=1e-5 * max(1.0, abs(float(want))))
        viewer.close()  # nothing unsaved: no question

    def test_records_that_could_not_be_saved_stay_unsaved(self):
        upper, lower = self.pair()
        viewer = self.start(upper, lower)
        self.point_measured_in_point_mode(viewer)
        # A file-size limit set on the running program: every file it writes
        # stops at 16 bytes, short of the point's record, as on a full disk.
        pid = viewer.process.pid
        soft, hard = resource.prlimit(pid, resource.RLIMIT_FSIZE)
        resource.prlimit(pid, resource.RLIMIT_FSIZE, (16, hard))
        failed = self.path("failed.txt")
        self.save_as(viewer, failed)
        box = wait_for(lambda: [w for w in viewer.dialogs()
                                if viewer.name(w) != "Save measurement(s)..."],
                       "the box that says why nothing was saved")[0]
        viewer.dismiss(box)
        viewer.wait_until_no_dialog("the save dialog to close")
        resource.prlimit(pid, resource.RLIMIT_FSIZE, (soft, hard))
        # Neither the file nor a half-written temporary one is left.
        self.assertEqual([name for name in os.listdir(self.folder) if "failed" in name], [])

        # The records still count as unsaved: ending asks, and Cancel keeps the
        # program and the records (the point's hotspot is still shown).
        viewer.key("x")
        question = viewer.wait_for_dialog("the unsaved-records question")
        viewer.dismiss(question, "Escape")
        viewer.assert_no_dialog_for(1.0)
        viewer.assert_running()
        self.assertGreater(green_pixels(viewer.settled()), 0, "the point hotspot")
        # Saved to a good place, the record is all there.
        saved = self.path("points.txt")
        self.save_as(viewer, saved)
        wait_for(lambda: os.path.exists(saved), "the saved file")
        viewer.wait_until_no_dialog("the save dialog to close")
        with open(saved) as f:
            self.assertRegex(f.read(), r"^P1 \t[-0-9.e]+, [-0-9.e]+, [-0-9.e]+\n$")
        viewer.close()  # nothing unsaved: no question

    def test_saving_without_measurements_says_there_is_nothing_to_save(self):
        upper, lower = self.pair()
        viewer = self.start(upper, lower)
        viewer.settled()
        self.menu(viewer, 3)  # Open, Open URL, Save
        box = viewer.wait_for_dialog("the nothing-to-save box")
        # A box, not the file dialog: an empty file would pass for saved records.
        self.assertEqual(viewer.name(box), "Nothing to save")
        viewer.dismiss(box, "Return")
        viewer.wait_until_no_dialog()
        self.assertEqual([f for f in os.listdir(self.path("")) if f.endswith(".txt")], [])
        viewer.close()

    def test_closing_the_images_asks_about_unsaved_records(self):
        upper, lower = self.pair()
        viewer = self.start(upper, lower)
        self.point_measured_in_point_mode(viewer)
        title = viewer.title()
        viewer.key("c")
        question = viewer.wait_for_dialog("the unsaved-records question")
        viewer.dismiss(question, "Escape")  # Cancel: the images stay
        viewer.assert_no_dialog_for(1.0)
        self.assertEqual(viewer.title(), title)
        self.assertGreater(green_pixels(viewer.settled()), 0, "the point hotspot")
        viewer.key("c")
        question = viewer.wait_for_dialog("the unsaved-records question again")
        viewer.dismiss(question, "alt+n")  # No: the records go with the images
        wait_for(lambda: viewer.title() == "KalvoraViewer", "the images to close")
        # Nothing is left to undo or to ask about.
        viewer.key("u")
        viewer.assert_no_dialog_for(1.0)
        viewer.close()

    def test_line_mode_records_one_line_and_unsaved_records_are_asked_about(self):
        upper, lower = self.pair()
        viewer = self.start(upper, lower)
        viewer.shown()
        # Two images open in line mode; two points make one line, from the first
        # marker to the second.
        self.measured_point(viewer)
        viewer.key("6", repeat=TURNS_TO_SECOND_MARKER)
        self.measured_point(viewer)
        viewer.key("x")
        question = viewer.wait_for_dialog("the unsaved-records question")
        # Cancel keeps the program and the records.
        viewer.dismiss(question, "Escape")
        viewer.assert_no_dialog_for(1.0)
        viewer.assert_running()
        viewer.key("x")
        question = viewer.wait_for_dialog("the unsaved-records question again")
        viewer._xdotool("windowfocus", "--sync", question)
        viewer._xdotool("key", "Return")  # Yes: save first
        saved = self.path("lines.txt")
        self.save_in_dialog(viewer, saved)
        viewer.process.wait(30)
        self.assertEqual(viewer.process.returncode, 0)
        with open(saved) as f:
            text = f.read()
        found = re.match(r"^L1 \tlength: ([0-9.]+) m\n$", text)
        self.assertIsNotNone(found, text)
        # Cut to thousandths; the two ends differ in every axis, 3.4 m of the
        # 3.56 m in depth.
        expected = math.dist(MARKER, SECOND_MARKER)
        print("line", found.group(1), "true", expected)
        self.assertAlmostEqual(float(found.group(1)), expected, delta=0.02)


class MeasuringWhileOthersOpen(Measuring, test_database.ClusterTestCase):
    def test_records_made_while_other_images_open_are_offered_for_saving(self):
        # The records asked about before the opening are not the only ones: the
        # pair stays in use until the database image, held up by a locked tile
        # table, takes its place.
        upper, lower = self.pair()
        url = self.cluster.load(make_image(self.path("next.exr"), "--face-size", "256",
                                           "--tile-size", "256"))
        viewer = self.start(upper, lower, environment={"PGPORT": self.cluster.port,
                                                       "KALVORA_READ_TIMEOUT": "300"})
        viewer.shown()
        release = self.cluster.hold_tile_table()
        self.addCleanup(release)
        viewer.key("l")
        dialog = viewer.wait_for_dialog("the URL dialog")
        viewer.type_into(dialog, url)
        viewer.dismiss(dialog)
        wait_for(lambda: self.cluster.lock_count(False) != "0",
                 "the opening to wait for the tile table")
        self.menu(viewer, 6)  # Point mode
        viewer.wait_until_no_dialog("the menu to close")
        self.measured_point(viewer)
        release()
        question = viewer.wait_for_dialog("the question about the replaced records", timeout=60)
        self.assertEqual(viewer.name(question), "Unsaved measurements")
        self.assertEqual(viewer.title(), test_database.hidden(url))
        viewer._xdotool("windowfocus", "--sync", question)
        viewer._xdotool("key", "Return")  # Yes
        saved = self.path("replaced.txt")
        self.save_in_dialog(viewer, saved)
        wait_for(lambda: os.path.exists(saved), "the saved file")
        viewer.wait_until_no_dialog("the save dialog to close")
        with open(saved) as f:
            self.assertRegex(f.read(), r"^P1 \t[-0-9.e]+, [-0-9.e]+, [-0-9.e]+\n$")
        viewer.close()  # saved: nothing more to ask


if __name__ == "__main__":
    unittest.main()
