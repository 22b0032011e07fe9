""""save" on the real program: only a regular file is ever written. A name
that holds a FIFO, a directory, a symbolic link or a device node is refused
with code 43 and left exactly as it was; a regular file is replaced,
readable by its owner only."""

import json
import os
import socket
import stat
import unittest

import api_client

START_TIMEOUT = 60


def make_fifo(path):
    os.mkfifo(path, 0o600)


def make_dir(path):
    os.mkdir(path, 0o700)


def make_socket_node(path):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.bind(path)


def make_device(path):
    # The null device's numbers: harmless if it were ever written.
    os.mknod(path, 0o600 | stat.S_IFCHR, os.makedev(1, 3))


class SaveTargets(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.proc, cls.api = api_client.start_benchmark(timeout=START_TIMEOUT)
        cls.dir = cls.proc.workdir
        reply = cls.api.plain("addpool", "http://127.0.0.1:1,alice,s3cret")
        assert reply.code == 55, reply.raw

    @classmethod
    def tearDownClass(cls):
        cls.proc.close()

    def test_names_that_are_no_regular_file_are_refused_and_kept(self):
        target = os.path.join(self.dir, "target")
        with open(target, "w", encoding="utf-8") as out:
            out.write("keep")
        makers = [("fifo", make_fifo), ("dir", make_dir), ("socket", make_socket_node),
                  ("link", lambda p: os.symlink(target, p)),
                  ("dangling", lambda p: os.symlink(os.path.join(self.dir, "gone"), p))]
        try:
            make_device(os.path.join(self.dir, "probe-device"))
            os.unlink(os.path.join(self.dir, "probe-device"))
            makers.append(("device", make_device))
        except OSError:
            pass  # no right to make device nodes here
        for name, make in makers:
            with self.subTest(name=name):
                path = os.path.join(self.dir, name)
                make(path)
                before = os.lstat(path)
                reply = self.api.json("save", path)
                self.assertEqual((reply.code, reply.msg),
                                 (43, "Can't open or create save file '%s'" % path))
                after = os.lstat(path)
                self.assertEqual((after.st_ino, after.st_mode, after.st_size),
                                 (before.st_ino, before.st_mode, before.st_size))
        with open(target, encoding="utf-8") as inp:
            self.assertEqual(inp.read(), "keep")
        self.assertFalse(os.path.exists(os.path.join(self.dir, "gone")))
        # No temporary file was left beside them.
        self.assertEqual([n for n in os.listdir(self.dir) if n.startswith(".")], [])

    def test_regular_file_is_replaced_owner_only(self):
        path = os.path.join(self.dir, "saved.conf")
        with open(path, "w", encoding="utf-8") as out:
            out.write("old")
        os.chmod(path, 0o644)
        reply = self.api.plain("save", path)
        self.assertEqual((reply.code, reply.msg),
                         (44, "Configuration saved to file '%s'" % path))
        self.assertTrue(stat.S_ISREG(os.lstat(path).st_mode))
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
        with open(path, encoding="utf-8") as inp:
            saved = json.load(inp)
        self.assertEqual(saved["pools"], [{"url": "http://127.0.0.1:1", "user": "alice",
                                           "pass": "s3cret"}])


if __name__ == "__main__":
    unittest.main()
