// The emulator's configuration: bridges, their chains and faults, the
// nonce search and the trace, read from one JSON document.
//
// Top-level keys:
//   "bridges"         list of bridge objects (default: one default bridge)
//   "hints"           nonces every finished job is tested with (default:
//                     the benchmark block's 0xef8b187d)
//   "window"          {"start": N, "count": N}: nonces hashed one by one
//   "search_threads"  > 0: threads that search each running job's range
//   "latency_us"      time every report write takes (default 0)
//   "spi_clock"       true: an SPI transfer report also takes the time
//                     its bytes need on the wire, 8 bits each at the bit
//                     rate set by the host (default false)
//   "trace", "trace_reports"  trace file, and whether it holds the reports
// Bridge keys: "serial", "path", "manufacturer", "product", "openable",
//   "wiring" (ok, gp5_low, gp5_high, gp5_inverted), "chips", "absent"
//   (echo, zero, ones), "switch_every" (a chip switches on every k-th job
//   write), "switch_ms" (or on the first job write T ms after the last
//   switch), "transfer" (simple, two_phase), "faults", and
//   "switching": "writes" (the default: a chip switches jobs only on job
//                     writes, by "switch_every" or "switch_ms") or
//                     "real_time" (a chip hashes its 2^32 nonces at its hash
//                     rate and then moves on to the queued job by itself,
//                     again and again on the same one until another is
//                     written; by default such a repeat writes the same
//                     results into the same slots, so it shows nothing
//                     new); with real_time only:
//   "hash_rate"       nonces per second of each chip at 54 oscillator
//                     one-bits (default 2e9); the rate is proportional to
//                     the one-bits of the oscillator word written
//   "time_scale"      wall seconds per second of chip time (default 1;
//                     0.001 runs a job in about 2 ms); a job takes at
//                     least 1 ms whatever the scale
//   "posting"         "at_end" (the default: a job's results go into the
//                     slot ring when the job ends) or "when_found" (each
//                     nonce goes into its slot the moment the search
//                     reaches it, the nonces taken in ascending order over
//                     the job's time, as plain hardware does; the invalid
//                     nonce of an invalid_nonce fault still comes at the
//                     end; not with "search_threads")
//   "drift"           fraction d, 0 <= d < 1 (default 0): the job time
//                     moves while the chip runs, first slower, then
//                     faster than when the chip was brought up, between
//                     (1 - d) and (1 + d) times that value, along a sine
//   "drift_period_s"  wall seconds of one such cycle (default 30, so that
//                     a run of half a minute sees both sides)
//   "rerun"           "same_slots" (the default) or "other_slots": a run
//                     of the same queued job again, with no job written
//                     meanwhile, posts its results again into the next
//                     slots of the ring, so a host sees them as new
// In every mode a chip hashes only after it has been brought up: a
// non-zero oscillator word, its configuration registers, counter words
// and padding blocks as the chip protocol writes them (emu/bring_up.h).
// The bus fails what the hardware would fail, whatever the keys: the chain
// samples in SPI mode 0, so in another mode every byte reaches it, and
// comes back, one bit late; a bit rate above 12 Mbit/s is refused (status
// 0xFF, the settings stay); and once an SPI transfer fails or comes back
// short (a bus that is not available, a short count, a lost write or
// answer), the host's stream is broken off: the chain hears nothing and
// answers noise until a bus reset (GP5 driven high while bytes clock).
// At power-up the chips' stream parsers are out of step, as after a broken
// stream, until the host's first bus reset (traced "out_of_step" with the
// cause "power_up").
// The trace says "reply" when a chip latches the reply a job write's data
// clocks out (what was posted before it is in that reply), "out_of_step"
// with the cause, "in_step" at the reset,
// "refused" for a refused bit rate, and on each "switch" whether the job
// the chip starts was written since its last switch ("fresh") and, on
// real time, the job time the new run starts at ("job_s"). Each "nonce"
// line names the job it was found in ("job", its 19 words) and says
// whether the chip had already posted that nonce of that job while it
// held the job ("refind": a run of it again, written again or not, finds
// what it found before; the same job written after the chip let it go is
// taken for a new one), so the first finds are the lines without it.
// Fault keys: "kind" and exactly one of "from" (the N-th counted event and
//   every later one), "every" (each N-th event) and "rate" (each event
//   with that probability, 0 < rate <= 1; "seed" starts its generator,
//   default 1, so a run repeats exactly); "count" caps the firings;
//   "chip" names the chip of a dead_chip fault.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qxemu {

enum class FaultKind {
  busy,
  bus_unavailable,
  short_count,
  write_fail,
  read_fail,
  unplug,
  stall,
  dead_chip,
  invalid_nonce
};

const char *fault_kind_name(FaultKind kind);

// One fault: fires on the n-th counted event and every later one, on
// every n-th event, or (rate > 0) on each event with that probability,
// drawn from a generator started at `seed`; at most `limit` times (0: no
// limit).
struct FaultSetting {
  FaultKind kind = FaultKind::busy;
  uint64_t n = 1;
  bool every = false;
  double rate = 0.0;
  uint64_t seed = 1;
  uint64_t limit = 0;
  int chip = 0;  // dead_chip only
};

enum class Wiring { ok, gp5_low, gp5_high, gp5_inverted };
enum class Absent { echo, zero, ones };
enum class TransferMode { simple, two_phase };
enum class Switching { writes, real_time };
enum class Posting { at_end, when_found };
enum class Rerun { same_slots, other_slots };

struct BridgeConfig {
  std::string serial, path, manufacturer, product;
  bool openable = true;
  Wiring wiring = Wiring::ok;
  int chips = 1;
  Absent absent = Absent::echo;
  int switch_every = 2;
  int switch_ms = 0;
  Switching switching = Switching::writes;
  double hash_rate = 2e9;
  double time_scale = 1.0;
  Posting posting = Posting::at_end;
  double drift = 0.0;
  double drift_period_s = 30.0;
  Rerun rerun = Rerun::same_slots;
  TransferMode transfer = TransferMode::simple;
  std::vector<FaultSetting> faults;
};

struct Config {
  std::vector<BridgeConfig> bridges;
  std::vector<uint32_t> hints;
  uint32_t window_start = 0;
  uint64_t window_count = 0;
  int search_threads = 0;
  int latency_us = 0;
  bool spi_clock = false;
  std::string trace;  // empty: no trace
  bool trace_reports = true;
};

// The configuration with every default (one bridge, one chip).
Config default_config();

// Parses `text`: JSON (first non-blank character '{') or the name of a
// JSON file; empty or null means the defaults. On error returns false
// with a message in `error`.
bool parse_config(const char *text, Config &out, std::string &error);

}  // namespace qxemu
