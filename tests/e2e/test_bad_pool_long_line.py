"""The bad pool case (bad_pool_case) for a stratum pool that sends a 2 MB
line after every authorisation."""

import unittest

import bad_pool_case
import fake_stratum


class OverlongLineAfterAuthorise(bad_pool_case.BadPoolCase):
    bad_pool = fake_stratum.OverlongLinePool


if __name__ == "__main__":
    unittest.main()
