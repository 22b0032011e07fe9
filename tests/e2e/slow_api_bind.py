"""The RPC API when its port stays taken: attempts at about 0, 30, 60 and 90
seconds, then the error that ends the API, while the miner mines on."""

import unittest

import api_client
from test_api_bind import RETRY, hold, start


class PortStaysTaken(unittest.TestCase):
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
