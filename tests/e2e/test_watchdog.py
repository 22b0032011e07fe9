"""The watchdog on the real program, with a wall clock the test moves
(fake_clock): a stick that stops answering is declared SICK and then DEAD
with a restart attempted, and WELL again when it answers; the daily
schedule pauses and resumes mining and ends the run as planned."""

import unittest

import qxtest
from fake_clock import FakeClock
from test_driver import START_TIMEOUT, stop
from test_driver_faults import (WHILE_MINING, fault_events_in, fault_span, mining_config,
                                wait_trace)

# One watchdog pass every 2 seconds; a loaded machine may take longer.
PASS_TIMEOUT = 20
SHARE = r"Accepted [0-9a-f]+ Diff 1/1 BITFURY 0"


class WatchdogTest(unittest.TestCase):
    def start(self, args, cfg=None, clock=None):
        clock = clock or FakeClock()
        self.addCleanup(clock.close)
        proc = qxtest.start_emu(["quoxel", "--benchmark"] + list(args),
                                cfg or qxtest.emu_config(chips=2), env=clock.env())
        self.addCleanup(proc.close)
        return proc, clock


class DeviceHealth(WatchdogTest):
    def test_a_stalled_stick_goes_sick_then_dead_and_recovers(self):
        # Each stalled command costs the bridge library's bounded wait
        # (about a second), so 30 of them keep the stick silent for half a
        # minute or more of real time, while the test moves the clock on
        # by minutes.
        cfg = mining_config({"kind": "stall", "from": WHILE_MINING, "count": 30})
        proc, clock = self.start([], cfg)
        proc.wait_for(SHARE, START_TIMEOUT)
        # Every pass fails once the stall has lasted a few seconds.
        wait_trace(proc, lambda t: fault_span(t, "stall") >= 3.0, PASS_TIMEOUT)
        self.assertNotIn("declaring SICK", proc.output())

        clock.advance(125)
        proc.wait_for(r"BITFURY0: Idle for more than 60 seconds, declaring SICK!", PASS_TIMEOUT)
        proc.wait_for(r"BITFURY0: Attempting to restart", PASS_TIMEOUT)

        clock.advance(480)
        proc.wait_for(r"BITFURY0: Not responded for more than 10 minutes, declaring DEAD!",
                      PASS_TIMEOUT)
        self.assertNotIn("Recovered", proc.output())

        # The stall runs out; the first answered scans make it well again.
        mark = proc.mark()
        proc.wait_for(r"BITFURY0: Recovered, declaring WELL!", 180, start=mark)
        proc.wait_for(SHARE, 60, start=mark)
        self.assertEqual(stop(proc), 0)
        self.assertEqual(proc.output("err").count("declaring SICK"), 1)


    def test_an_unplugged_stick_goes_sick_then_dead(self):
        # Every pass fails at once and the stick never comes back.
        cfg = mining_config({"kind": "unplug", "from": WHILE_MINING})
        proc, clock = self.start([], cfg)
        proc.wait_for(SHARE, START_TIMEOUT)
        wait_trace(proc, lambda t: fault_events_in(t, "unplug"), PASS_TIMEOUT)
        # A few failing passes, so the last answered one lies behind.
        proc.wait_for(r"\(avg\)", PASS_TIMEOUT, start=proc.mark())
        clock.advance(125)
        proc.wait_for(r"BITFURY0: Idle for more than 60 seconds, declaring SICK!", PASS_TIMEOUT)
        proc.wait_for(r"BITFURY0: Attempting to restart", PASS_TIMEOUT)
        clock.advance(480)
        proc.wait_for(r"BITFURY0: Not responded for more than 10 minutes, declaring DEAD!",
                      PASS_TIMEOUT)
        self.assertEqual(stop(proc), 0)
        self.assertNotIn("Recovered", proc.output())


class Schedule(WatchdogTest):
    def test_start_time_only_pauses_until_then_and_works_once(self):
        clock = FakeClock()
        clock.set_time_of_day(7, 0)
        proc, clock = self.start(["--sched-start", "08:00"], clock=clock)
        proc.wait_for(r"Pausing execution as per stop time 00:00 scheduled", START_TIMEOUT)
        proc.wait_for(r"Will restart execution as scheduled at 08:00", PASS_TIMEOUT)
        proc.wait_for(r"Thread 0 being disabled", PASS_TIMEOUT)

        mark = proc.mark()
        clock.set_time_of_day(7, 59, 58)
        proc.wait_for(r"Restarting execution as per start time 08:00 scheduled", PASS_TIMEOUT,
                      start=mark)
        proc.wait_for(r"Thread 0 being re-enabled", PASS_TIMEOUT, start=mark)
        proc.wait_for(SHARE, 60, start=mark)
        # Mining goes on: no later pass pauses it again.
        mark = proc.mark()
        proc.wait_for(SHARE, 60, start=mark)
        self.assertEqual(stop(proc), 0)
        self.assertEqual(proc.output("err").count("Pausing execution"), 1)
        self.assertNotIn("Will pause execution", proc.output())

    def test_stop_time_only_ends_the_run_with_status_0(self):
        clock = FakeClock()
        clock.set_time_of_day(18, 29)
        proc, clock = self.start(["--sched-stop", "18:30"], clock=clock)
        proc.wait_for(SHARE, START_TIMEOUT)
        clock.set_time_of_day(18, 29, 58)
        proc.wait_for(r"Pausing execution as per stop time 18:30 scheduled", PASS_TIMEOUT)
        proc.wait_for(r"Terminating execution as planned", PASS_TIMEOUT)
        self.assertEqual(proc.wait_exit(PASS_TIMEOUT), 0)
        self.assertNotIn("Will restart execution", proc.output())

    def test_window_across_midnight_pauses_at_stop_and_resumes_at_start(self):
        clock = FakeClock()
        clock.set_time_of_day(5, 59)
        proc, clock = self.start(["--sched-start", "22:00", "--sched-stop", "06:00"],
                                 clock=clock)
        proc.wait_for(SHARE, START_TIMEOUT)
        self.assertNotIn("Pausing execution", proc.output())

        clock.set_time_of_day(5, 59, 58)
        proc.wait_for(r"Pausing execution as per stop time 06:00 scheduled", PASS_TIMEOUT)
        proc.wait_for(r"Will restart execution as scheduled at 22:00", PASS_TIMEOUT)
        proc.wait_for(r"Thread 0 being disabled", PASS_TIMEOUT)

        clock.set_time_of_day(21, 59, 58)
        mark = proc.mark()
        proc.wait_for(r"Restarting execution as per start time 22:00 scheduled", PASS_TIMEOUT,
                      start=mark)
        proc.wait_for(r"Will pause execution as scheduled at 06:00", PASS_TIMEOUT, start=mark)
        proc.wait_for(r"Thread 0 being re-enabled", PASS_TIMEOUT, start=mark)
        proc.wait_for(SHARE, 60, start=mark)
        self.assertEqual(stop(proc), 0)
        # A paused thread waits for work no longer and is never judged.
        self.assertNotIn("declaring SICK", proc.output())


if __name__ == "__main__":
    unittest.main()
