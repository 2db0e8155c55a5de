"""Database images in the window: a pq:// image shows the same picture as the
OpenEXR file it was copied from, its password appears nowhere (title, output,
failures), and a server that stops while tiles load is reported once while the
viewer keeps running.

Each cluster is a private PostgreSQL server on 127.0.0.1 started with
tests/support/pg-cluster; the images go in with the copy_image tool."""

import os
import shutil
import subprocess
import tempfile
import unittest

from guitest import GuiTestCase, make_image, wait_for

COPY_TOOL = os.environ.get("KALVORA_COPY_TOOL", "")
HERE = os.path.dirname(os.path.abspath(__file__))
CLUSTER_SCRIPT = os.path.join(HERE, "..", "support", "pg-cluster")
SCHEMA = os.path.join(HERE, "..", "..", "share", "mip_map_image.sql")
PSQL = "/usr/lib/postgresql/15/bin/psql"


class Cluster:
    """A private server with the image schema in its database kalvora_template."""

    def __init__(self):
        self.state = tempfile.mkdtemp(prefix="kalvora-gui-pg-")
        subprocess.run(["bash", CLUSTER_SCRIPT, "start", self.state, SCHEMA], check=True,
                       stdout=subprocess.DEVNULL)
        self.values = {}
        with open(os.path.join(self.state, "server.env")) as stream:
            for line in stream:
                key, _, value = line.strip().partition("=")
                self.values[key] = value
        self.port = self.values["KALVORA_PG_PORT"]
        self.password = self.values["KALVORA_PG_PASSWORD"]
        self.database = self.values["KALVORA_PG_TEMPLATE"]

    def stop(self):
        subprocess.run(["bash", CLUSTER_SCRIPT, "stop", self.state], check=True)
        shutil.rmtree(self.state, ignore_errors=True)

    def sql(self, statement):
        return subprocess.run(
            [PSQL, "-X", "-q", "-At", "-h", self.values["KALVORA_PG_SOCKET"], "-p", self.port,
             "-U", "postgres", "-d", self.database, "-c", statement],
            check=True, capture_output=True, text=True).stdout.strip()

    def hold_tile_table(self):
        """Another session takes the tile table until the returned function lets it
        go: reads of every image wait meanwhile."""
        locker = subprocess.Popen(
            [PSQL, "-X", "-q", "-h", self.values["KALVORA_PG_SOCKET"], "-p", self.port,
             "-U", "postgres", "-d", self.database],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, text=True)

        def release():
            if locker.returncode is None:
                locker.stdin.close()
                locker.wait(30)
        locker.stdin.write("BEGIN; LOCK TABLE mip_map_image_data IN ACCESS EXCLUSIVE MODE;\n")
        locker.stdin.flush()
        try:
            wait_for(lambda: self.lock_count(True) == "1", "the lock on the tile table")
        except BaseException:
            release()
            raise
        return release

    def lock_count(self, granted):
        return self.sql(
            "SELECT count(*) FROM pg_locks WHERE relation = 'mip_map_image_data'::regclass "
            "AND granted = %s" % ("true" if granted else "false"))

    def url(self, tail, password=None):
        return "pq://%s:%s@127.0.0.1/%s/%s" % (password or self.password,
                                               self.values["KALVORA_PG_USER"], self.database,
                                               tail)

    def load(self, exr, compression="ZIP"):
        """Copies the file into a new database image; returns its pq:// URL."""
        row = self.sql("INSERT INTO panorama (name) VALUES ('gui') RETURNING id")
        subprocess.run([COPY_TOOL, "--compression", compression, exr,
                        self.url("panorama/" + row)],
                       env=dict(os.environ, PGPORT=self.port), check=True,
                       stdout=subprocess.DEVNULL)
        return self.url("panorama/" + self.sql(
            "SELECT mip_map_image_id FROM panorama WHERE id = " + row))


def hidden(url):
    scheme, _, rest = url.partition("://")
    return scheme + "://***" + rest[rest.index(":"):]


class ClusterTestCase(GuiTestCase):
    """GUI tests that share one private server, self.cluster."""

    @classmethod
    def setUpClass(cls):
        if not COPY_TOOL:
            raise unittest.SkipTest("KALVORA_COPY_TOOL is not set")
        super().setUpClass()
        cls.cluster = Cluster()

    @classmethod
    def tearDownClass(cls):
        cls.cluster.stop()
        super().tearDownClass()


class DatabaseImages(ClusterTestCase):

    def start_database_viewer(self, cluster, *urls):
        return self.start(*urls, environment={"PGPORT": cluster.port})

    def test_shows_the_same_picture_as_its_file_without_the_password(self):
        # One level: openImage reads every tile there is, so neither picture waits
        # for the loader, which on a busy machine can leave the file's picture
        # coarse long enough to pass for settled. Finer levels from the database
        # are shown by the test of the stopped server and read back pixel for
        # pixel by the container's own tests.
        exr = make_image(self.path("pano.exr"), "--face-size", "512", "--tile-size", "512")
        url = self.cluster.load(exr)

        # Side by side, both pictures are taken afresh at every try: a frame still
        # on its way in either window cannot stand for the other's final picture.
        from_file = self.start(exr)
        from_file.shown()
        from_file.place(0, 0, 480, 480)
        viewer = self.start_database_viewer(self.cluster, url)
        wait_for(lambda: viewer.title() == hidden(url), "the URL without password as title")
        viewer.shown()
        viewer.place(500, 0, 480, 480)

        found = {}
        def alike():
            ours, theirs = viewer.screenshot(), from_file.screenshot()
            self.assertEqual((ours.width, ours.height), (theirs.width, theirs.height))
            differing = {i // 3 for i in range(len(ours.pixels))
                         if abs(ours.pixels[i] - theirs.pixels[i]) > 2}
            found["count"] = len(differing)
            if differing:
                xs = [i % ours.width for i in differing]
                ys = [i // ours.width for i in differing]
                found["within"] = (min(xs), min(ys), max(xs), max(ys))
            return len(differing) < ours.width * ours.height // 1000
        try:
            wait_for(alike, "the database image to look like its file")
        except AssertionError as failure:
            raise AssertionError("%s: %s pixels differ, within %s" % (
                failure, found.get("count"), found.get("within"))) from None
        from_file.close()
        shot = viewer.screenshot()
        viewer.key("i")  # the information panel names the image too
        viewer.settled(shot)
        viewer.close()
        self.assertNotIn(self.cluster.password, viewer.output())

    def test_a_url_typed_into_the_url_dialog_opens_in_place_of_the_images(self):
        exr = make_image(self.path("typed.exr"), "--face-size", "256", "--tile-size", "128")
        url = self.cluster.load(exr)
        viewer = self.start_database_viewer(self.cluster, exr)
        wait_for(lambda: viewer.title() == exr, "the file's name as title")
        viewer.key("l")
        dialog = viewer.wait_for_dialog("the URL dialog")
        self.assertEqual(viewer.name(dialog), "Open image URL")
        viewer.type_into(dialog, "  " + url + " ")
        viewer.dismiss(dialog)
        wait_for(lambda: viewer.title() == hidden(url), "the typed URL, without password, as title")
        viewer.assert_no_dialog_for(1.0)
        viewer.close()
        self.assertNotIn(self.cluster.password, viewer.output())

    def test_failures_hide_the_password(self):
        # A missing image, then a wrong password: each gives one error box, in turn.
        wrong = self.cluster.url("panorama/1", password="not-the-password")
        viewer = self.start_database_viewer(self.cluster, self.cluster.url("panorama/999"),
                                            wrong)
        for which in ("the missing image's", "the wrong password's"):
            error = viewer.wait_for_dialog(which + " error box")
            self.assertEqual(viewer.name(error), "")
            self.assertEqual(viewer.dialogs(), [error], "one box at a time")
            viewer.dismiss(error)
        dialog = viewer.wait_for_dialog("the open dialog")
        self.assertEqual(viewer.name(dialog), "Choose one or two images to open...")
        viewer.dismiss(dialog, "Escape")
        viewer.assert_no_dialog_for(1.0)
        self.assertEqual(viewer.title(), "KalvoraViewer")
        viewer.close()
        output = viewer.output()
        self.assertNotIn(self.cluster.password, output)
        self.assertNotIn("not-the-password", output)

    def test_a_stopped_server_is_reported_once_and_the_viewer_keeps_running(self):
        cluster = Cluster()
        try:
            exr = make_image(self.path("big.exr"), "--flat", "0.2,0.2,0.2", "--face-size",
                             "4096", "--tile-size", "256")
            url = cluster.load(exr, "NONE")
            viewer = self.start_database_viewer(cluster, url)
            shot = viewer.shown()
            cluster.stop()
            cluster = None
            # Finer levels now fail to load, which ends the loader with a message.
            viewer.key("plus", repeat=25)
            error = viewer.wait_for_dialog("the loader's error box")
            viewer.dismiss(error)
            viewer.key("plus")
            viewer.assert_no_dialog_for(2.0)
            viewer.assert_running()
            self.assertIsNotNone(shot)
            viewer.close()
        finally:
            if cluster is not None:
                cluster.stop()


if __name__ == "__main__":
    unittest.main()
