"""The bad pool case (bad_pool_case) for a stratum pool that closes every
connection right after its job."""

import unittest

import bad_pool_case
import fake_stratum


class ClosesAfterEveryJob(bad_pool_case.BadPoolCase):
    bad_pool = fake_stratum.ClosingPool


if __name__ == "__main__":
    unittest.main()
