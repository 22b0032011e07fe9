"""Each of the nine program builds writes its own oscillator word, once to
every chip, and nothing else in the chips' configuration differs."""

import unittest

import qxtest

EXIT_TIMEOUT = 30
OSC_ADDR = 0x6000
BUILDS = [("quoxel-%d" % bits, bits) for bits in range(48, 57)] + [("quoxel", 54)]


def chip_writes(trace):
    """(chip, addr, words) of every write the stick saw, in order."""
    return [(r["chip"], r["addr"], tuple(r["words"])) for r in trace
            if r.get("ev") == "write" and r.get("present")]


class OscillatorBuilds(unittest.TestCase):
    def detect_with(self, name):
        # Without a pool the program ends right after detection.
        with qxtest.start_emu([name], qxtest.emu_config(chips=2)) as proc:
            proc.wait_exit(EXIT_TIMEOUT)
            self.assertIn("BITFURY: 2 chips detected!", proc.output())
            return chip_writes(proc.trace())

    def test_every_build_writes_its_own_oscillator_word_once_per_chip(self):
        others = {}
        for name, bits in BUILDS:
            with self.subTest(build=name):
                writes = self.detect_with(name)
                word = (1 << bits) - 1
                expected = (word & 0xFFFFFFFF, word >> 32)
                for chip in (0, 1):
                    osc = [w for c, a, w in writes if c == chip and a == OSC_ADDR]
                    self.assertEqual(osc, [expected], "chip %d" % chip)
                others[name] = sorted({(c, a, w) for c, a, w in writes if a != OSC_ADDR and a != 0x3000})
        reference = others["quoxel"]
        for name, rest in others.items():
            self.assertEqual(rest, reference, name)


if __name__ == "__main__":
    unittest.main()
