#!/usr/bin/env python3
"""A web server for tests that answers range requests for the files of a folder
the way nginx does (206, Content-Range, a strong ETag, If-Range), over kept-alive
HTTP/1.1 connections, and cuts answers off half-way through their body.

    cutting_range_server.py PORT ROOT CUTS

The first request is answered whole (it is the reader's read-ahead); of the later
ones the first CUTS are cut off: the head promises the whole piece, half of it is
sent and the connection is closed.
"""
import http.server
import os
import socket
import sys
import threading

port, root, cuts = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
lock = threading.Lock()
served = 0


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        global served
        path = os.path.join(root, self.path.lstrip("/"))
        try:
            with open(path, "rb") as f:
                data = f.read()
            stat = os.stat(path)
        except OSError:
            self.send_error(404)
            return
        etag = '"%x-%x"' % (int(stat.st_mtime), stat.st_size)
        with lock:
            served += 1
            number = served
        wanted = self.headers.get("Range", "")
        if_range = self.headers.get("If-Range")
        if not wanted.startswith("bytes=") or (if_range is not None and if_range != etag):
            self.send_response(200)
            self.send_header("ETag", etag)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
            return
        first, last = wanted[6:].split("-")
        first, last = int(first), min(int(last), len(data) - 1)
        piece = data[first:last + 1]
        self.send_response(206)
        self.send_header("ETag", etag)
        self.send_header("Content-Range", "bytes %d-%d/%d" % (first, last, len(data)))
        self.send_header("Content-Length", str(len(piece)))
        self.end_headers()
        if 1 < number <= 1 + cuts:
            self.wfile.write(piece[: len(piece) // 2])
            self.wfile.flush()
            self.connection.shutdown(socket.SHUT_RDWR)
            self.close_connection = True
            return
        self.wfile.write(piece)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


Server(("127.0.0.1", port), Handler).serve_forever()
