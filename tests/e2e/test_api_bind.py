"""The RPC API when its port is taken: it retries every 30 seconds, takes
the port once it is free, and after a little over a minute of failures
gives up with an error while the miner mines on. The whole give-up run
takes about 90 seconds and runs only with QX_SLOW=1."""

import os
import socket
import unittest

import api_client
import qxtest

START_TIMEOUT = 60


def hold(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", port))
    s.listen(1)
    return s


def start(port):
    return qxtest.start_emu(["quoxel", "--benchmark", "--log", "1", "--api-listen",
                             "--api-port", str(port)], trace=False)


RETRY = r"API bind to port %d failed - trying again in 30sec"


class PortTaken(unittest.TestCase):
    def test_port_freed_during_the_retries(self):
        port = api_client.free_port()
        holder = hold(port)
        with start(port) as proc:
            try:
                proc.wait_for(RETRY % port, START_TIMEOUT)
            finally:
                holder.close()
            proc.wait_for(r"\| A:\d+  R:\d+  HW:\d+", START_TIMEOUT, stream="out")
            # The next attempt, 30 seconds after the first, binds.
            self.assertEqual(api_client.wait_listening(proc, 45), port)
            self.assertEqual(api_client.ApiClient(port).plain("version").code, 22)

    @unittest.skipUnless(os.environ.get("QX_SLOW"), "takes 90 s; set QX_SLOW=1")
    def test_gives_up_after_a_minute(self):
        port = api_client.free_port()
        holder = hold(port)
        try:
            with start(port) as proc:
                at = 0
                for _ in range(3):
                    proc.wait_for(RETRY % port, 45, stream="out", start=at)
                    at = proc.last_index + 1
                proc.wait_for(r"API bind to port %d failed \(Socket Error: \(\d+\) [^)]*\) - API "
                              r"will not be available" % port, 45, stream="out", start=at)
                # Mining goes on without the API.
                mark = proc.mark()
                proc.wait_for(r"\| A:\d+  R:\d+  HW:\d+", 10, stream="out", start=mark)
                self.assertIsNone(proc.proc.poll())
        finally:
            holder.close()


if __name__ == "__main__":
    unittest.main()
