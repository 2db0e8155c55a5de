"""Images whose sources keep the opening waiting: an HTTP server that never answers,
one that sends its answer one byte a second, and a database image whose tile table
another session holds locked. The window keeps drawing and answering while the
image opens, and the program ends soon after `x`, Ctrl+Q or the close button,
whatever the source does, long before any of the sources' time-outs. The seconds from the key to the end of the process are
written to standard error."""

import socket
import sys
import threading
import unittest

import test_database
from guitest import GuiTestCase, make_image, request_close, wait_for

# The program takes a fraction of a second; the bound leaves room for a loaded
# machine and still lies well below the shortest time-out (10 s to connect) that
# would end a program that waits for its sources.
EXIT_BOUND = 5.0


class StallingServer:
    """An HTTP server on 127.0.0.1 that reads every request and then sends nothing
    (byte_every None), or an endless answer one byte every `byte_every` seconds."""

    def __init__(self, byte_every=None):
        self.byte_every = byte_every
        self.stopping = threading.Event()
        self.lock = threading.Lock()
        self.connections = []
        self.requests = 0
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def request_count(self):
        with self.lock:
            return self.requests

    def stop(self):
        self.stopping.set()
        self.listener.close()
        with self.lock:
            for connection in self.connections:
                connection.close()

    def _accept(self):
        while not self.stopping.is_set():
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                self.connections.append(connection)
            threading.Thread(target=self._serve, args=(connection,), daemon=True).start()

    def _serve(self, connection):
        request = b""
        try:
            while b"\r\n\r\n" not in request:
                chunk = connection.recv(4096)
                if not chunk:
                    return
                request += chunk
            with self.lock:
                self.requests += 1
            if self.byte_every is None:
                self.stopping.wait()
                return
            answer = (b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                      b"Content-Length: 1000000000\r\n\r\n")
            sent = 0
            while not self.stopping.wait(self.byte_every):
                connection.sendall(answer[sent:sent + 1] if sent < len(answer) else b"\0")
                sent += 1
        except OSError:
            pass


def report(what, seconds):
    sys.stderr.write("\n%s: %.2f s from the key to the end of the process\n" % (what, seconds))


def start_stalled(test, url, stalled, what, environment=None):
    """Starts the program on `url` and waits until `stalled()` says the opening is
    held up; shows that the window still draws and answers meanwhile."""
    viewer = test.start(url, environment=environment)
    wait_for(stalled, what)
    before = viewer.screenshot()
    viewer.key("h")  # the help panel, drawn over "loading..."
    viewer.settled(changed_from=before)
    test.assertEqual(viewer.title(), "KalvoraViewer")  # no image yet
    viewer.assert_running()
    return viewer


class StalledOpening(GuiTestCase):
    def stalled_server(self, byte_every):
        server = StallingServer(byte_every)
        self.addCleanup(server.stop)
        return server

    def test_a_server_that_never_answers(self):
        server = self.stalled_server(None)
        viewer = start_stalled(self, server.url("/pano/"), lambda: server.request_count() > 0,
                                    "the viewer's request")
        seconds = viewer.seconds_to_exit(lambda: viewer._xdotool("key", "x"))
        report("x, a server that never answers", seconds)
        self.assertLess(seconds, EXIT_BOUND)
        # The read was still waiting: the program left without it, and said so.
        self.assertIn("abandoned", viewer.output())

    def test_a_server_that_sends_one_byte_a_second(self):
        server = self.stalled_server(1.0)
        viewer = start_stalled(self, server.url("/pano/"), lambda: server.request_count() > 0,
                                    "the viewer's request")
        seconds = viewer.seconds_to_exit(lambda: viewer._xdotool("key", "x"))
        report("x, a server that sends one byte a second", seconds)
        self.assertLess(seconds, EXIT_BOUND)

    def test_ctrl_q_and_the_close_button_end_it_too(self):
        server = self.stalled_server(None)
        ways = [("Ctrl+Q", lambda viewer: viewer._xdotool("key", "ctrl+q")),
                ("the close button", lambda viewer: request_close(viewer.display.name,
                                                                  viewer.frame))]
        for name, action in ways:
            with self.subTest(name):
                seen = server.request_count()
                viewer = start_stalled(self, server.url("/pano/"),
                                            lambda: server.request_count() > seen,
                                            "the viewer's request")
                seconds = viewer.seconds_to_exit(lambda: action(viewer))
                report(name + ", a server that never answers", seconds)
                self.assertLess(seconds, EXIT_BOUND)

    def test_a_file_that_opens_after_a_stalled_one_is_not_held_up_by_it(self):
        # Closing with `c` is not possible while nothing is open; opening other
        # images through the URL dialog gives up the stalled one.
        server = self.stalled_server(None)
        image = make_image(self.path("after.exr"), "--flat", "0.2,0.2,0.2", "--face-size", "256",
                           "--tile-size", "256")
        viewer = start_stalled(self, server.url("/pano/"), lambda: server.request_count() > 0,
                                    "the viewer's request")
        viewer.key("l")
        dialog = viewer.wait_for_dialog("the URL dialog")
        viewer.type_into(dialog, image)
        viewer.dismiss(dialog)
        wait_for(lambda: viewer.title() == image, "the typed image to open")
        viewer.assert_no_dialog_for(1.0)
        viewer.close()


class StalledDatabase(test_database.ClusterTestCase):

    def test_an_image_whose_tile_table_is_locked(self):
        exr = make_image(self.path("pano.exr"), "--face-size", "256", "--tile-size", "256")
        url = self.cluster.load(exr)
        self.addCleanup(self.cluster.hold_tile_table())
        viewer = start_stalled(self, url, lambda: self.cluster.lock_count(False) != "0",
                                    "the viewer's read to wait for the lock",
                                    environment={"PGPORT": self.cluster.port})
        seconds = viewer.seconds_to_exit(lambda: viewer._xdotool("key", "x"))
        report("x, a locked tile table", seconds)
        self.assertLess(seconds, EXIT_BOUND)
        self.assertNotIn(self.cluster.password, viewer.output())


if __name__ == "__main__":
    unittest.main()
