"""The RPC API when its port is taken: it retries every 30 seconds, takes
the port once it is free, and after a little over a minute of failures
gives up with an error while the miner mines on (the give-up, which takes
about 90 seconds, is in slow_api_bind.py)."""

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


if __name__ == "__main__":
    unittest.main()
