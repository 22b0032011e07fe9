// The emulator's configuration: defaults, every key, and the errors that
// keep a misspelt setting from passing silently.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "emu/config.h"

namespace
{

using qxemu::Config;

TEST(Config, DefaultsAreOneBridgeWithOneChip)
{
	// The cast gives all four entries the type const char *; a bare nullptr beside string literals
	// would leave the list without a common type. Null, empty, blank and an empty object must all
	// mean the same defaults.
	for (const char *text : {static_cast<const char *>(nullptr), "", "  ", "{}"}) {
		Config c;
		std::string error;
		ASSERT_TRUE(qxemu::parse_config(text, c, error)) << error;
		// Must be an ASSERT, because the next line takes a reference to element 0.
		ASSERT_EQ(c.bridges.size(), 1u);
		const qxemu::BridgeConfig &b = c.bridges[0];
		EXPECT_EQ(b.serial, "EMU0001");
		EXPECT_EQ(b.path, "emu-hidraw0");
		EXPECT_TRUE(b.openable);
		EXPECT_EQ(b.chips, 1);
		EXPECT_EQ(b.switch_every, 2);
		EXPECT_EQ(b.switch_ms, 0);
		EXPECT_EQ(b.wiring, qxemu::Wiring::ok);
		EXPECT_EQ(b.absent, qxemu::Absent::echo);
		EXPECT_EQ(b.transfer, qxemu::TransferMode::simple);
		EXPECT_EQ(b.switching, qxemu::Switching::writes);
		EXPECT_DOUBLE_EQ(b.hash_rate, 2e9);
		EXPECT_DOUBLE_EQ(b.time_scale, 1.0);
		EXPECT_EQ(b.posting, qxemu::Posting::at_end);
		EXPECT_DOUBLE_EQ(b.drift, 0.0);
		EXPECT_DOUBLE_EQ(b.drift_period_s, 30.0);
		EXPECT_EQ(b.rerun, qxemu::Rerun::same_slots);
		EXPECT_EQ(c.hints, std::vector<uint32_t>{0xef8b187d});
		EXPECT_EQ(c.window_count, 0u);
		EXPECT_EQ(c.search_threads, 0);
		EXPECT_EQ(c.latency_us, 0);
		EXPECT_FALSE(c.spi_clock);
		EXPECT_TRUE(c.trace.empty());
		EXPECT_TRUE(c.trace_reports);
	}
}

TEST(Config, EveryKeyIsRead)
{
	// Nearly all values differ from their defaults, so a key that was accepted but not stored
	// would show. search_threads stays at 0 because the third bridge posts when_found, and that
	// together with 2 threads is refused in ErrorsAreReported. Settings of real time and of
	// counted switching are spread over separate bridges because one bridge can't have both.
	const char *text = R"({
    "bridges": [{"serial": "S", "path": "P", "manufacturer": "M", "product": "Q", "openable": false,
                 "wiring": "gp5_inverted", "chips": 130, "absent": "ones", "switch_every": 4,
                 "switch_ms": 250, "transfer": "two_phase",
                 "faults": [{"kind": "dead_chip", "chip": 3, "from": 7},
                            {"kind": "busy", "every": "0x10", "count": 2},
                            {"kind": "read_fail", "rate": 0.01, "seed": 7}]},
                {"switching": "real_time", "hash_rate": 3e9, "time_scale": 0.01,
                 "drift": 0.1, "drift_period_s": 12.5, "rerun": "other_slots"},
                {"switching": "real_time", "posting": "when_found"}],
    "hints": ["0xef8b187d", 5], "window": {"start": "0x100", "count": 4294967296},
    "search_threads": 0, "latency_us": 1000, "spi_clock": true, "trace": "/tmp/t", "trace_reports": false})";
	Config c;
	std::string error;
	ASSERT_TRUE(qxemu::parse_config(text, c, error)) << error;
	ASSERT_EQ(c.bridges.size(), 3u);
	const qxemu::BridgeConfig &b = c.bridges[0];
	EXPECT_EQ(b.serial, "S");
	EXPECT_EQ(b.path, "P");
	EXPECT_EQ(b.manufacturer, "M");
	EXPECT_EQ(b.product, "Q");
	EXPECT_FALSE(b.openable);
	EXPECT_EQ(b.wiring, qxemu::Wiring::gp5_inverted);
	EXPECT_EQ(b.chips, 130);
	EXPECT_EQ(b.absent, qxemu::Absent::ones);
	EXPECT_EQ(b.switch_every, 4);
	EXPECT_EQ(b.switch_ms, 250);
	EXPECT_EQ(b.transfer, qxemu::TransferMode::two_phase);
	ASSERT_EQ(b.faults.size(), 3u);
	EXPECT_EQ(b.faults[0].kind, qxemu::FaultKind::dead_chip);
	EXPECT_EQ(b.faults[0].chip, 3);
	// `from` and `every` share the field n, and the flag `every` tells which was given: 7 here
	// means from the 7th event on, while 16 below means each 16th.
	EXPECT_EQ(b.faults[0].n, 7u);
	EXPECT_FALSE(b.faults[0].every);
	EXPECT_EQ(b.faults[1].kind, qxemu::FaultKind::busy);
	EXPECT_TRUE(b.faults[1].every);
	// Numbers may also be written as hexadecimal strings, so "0x10" is 16. The key `count` ends up
	// in `limit`.
	EXPECT_EQ(b.faults[1].n, 16u);
	EXPECT_EQ(b.faults[1].limit, 2u);
	EXPECT_EQ(b.faults[2].kind, qxemu::FaultKind::read_fail);
	EXPECT_DOUBLE_EQ(b.faults[2].rate, 0.01);
	EXPECT_EQ(b.faults[2].seed, 7u);
	EXPECT_EQ(c.bridges[1].serial, "EMU0002") << "defaults count from the bridge's place";
	// Serials count from 1 and paths from 0, so the second bridge is EMU0002 at emu-hidraw1. The
	// first bridge's own names don't shift this.
	EXPECT_EQ(c.bridges[1].path, "emu-hidraw1");
	EXPECT_EQ(c.bridges[1].switching, qxemu::Switching::real_time);
	EXPECT_DOUBLE_EQ(c.bridges[1].hash_rate, 3e9);
	EXPECT_DOUBLE_EQ(c.bridges[1].time_scale, 0.01);
	EXPECT_DOUBLE_EQ(c.bridges[1].drift, 0.1);
	EXPECT_DOUBLE_EQ(c.bridges[1].drift_period_s, 12.5);
	EXPECT_EQ(c.bridges[1].rerun, qxemu::Rerun::other_slots);
	// Real time alone doesn't change how nonces are posted; when_found has to be asked for.
	EXPECT_EQ(c.bridges[1].posting, qxemu::Posting::at_end);
	EXPECT_EQ(c.bridges[2].posting, qxemu::Posting::when_found);
	// A hint may be a string or a plain number, and both forms can stand in one list.
	EXPECT_EQ(c.hints, (std::vector<uint32_t>{0xef8b187d, 5}));
	EXPECT_EQ(c.window_start, 0x100u);
	// The count 4294967296 is 2^32, one more than 32 bits can hold, so the field has to be wider
	// than that.
	EXPECT_EQ(c.window_count, 1ull << 32);
	EXPECT_EQ(c.search_threads, 0);
	EXPECT_EQ(c.latency_us, 1000);
	EXPECT_TRUE(c.spi_clock);
	EXPECT_EQ(c.trace, "/tmp/t");
	EXPECT_FALSE(c.trace_reports);
}

TEST(Config, ErrorsAreReported)
{
	// Each entry breaks one rule. A fault needs exactly one of from, every and rate; from counts
	// from 1, rate is a JSON number above 0 and at most 1, and seed goes only with rate. Counted
	// switching (switch_every, switch_ms) excludes real time, while hash_rate, time_scale, drift,
	// posting and rerun require it. The hint 0x1ffffffff needs 33 bits, and the last three are
	// cut-off JSON, a root that isn't an object and a file that doesn't exist.
	const char *bad[] = {
		R"({"bridge": []})",
		R"({"bridges": [{"chip": 1}]})",
		R"({"bridges": [{"wiring": "loose"}]})",
		R"({"bridges": [{"chips": -1}]})",
		R"({"bridges": [{"switch_every": 0}]})",
		R"({"bridges": [{"faults": [{"kind": "flood", "from": 1}]}]})",
		R"({"bridges": [{"faults": [{"kind": "busy"}]}]})",
		R"({"bridges": [{"faults": [{"kind": "busy", "from": 1, "every": 2}]}]})",
		R"({"bridges": [{"faults": [{"kind": "busy", "from": 0}]}]})",
		R"({"bridges": [{"faults": [{"kind": "busy", "rate": 0}]}]})",
		R"({"bridges": [{"faults": [{"kind": "busy", "rate": 1.5}]}]})",
		R"({"bridges": [{"faults": [{"kind": "busy", "rate": "0.1"}]}]})",
		R"({"bridges": [{"faults": [{"kind": "busy", "rate": 0.1, "every": 2}]}]})",
		R"({"bridges": [{"faults": [{"kind": "busy", "from": 1, "seed": 3}]}]})",
		R"({"bridges": [{"switching": "clock"}]})",
		R"({"bridges": [{"hash_rate": 1e9}]})",
		R"({"bridges": [{"time_scale": 0.1}]})",
		R"({"bridges": [{"switching": "real_time", "switch_every": 3}]})",
		R"({"bridges": [{"switching": "real_time", "switch_ms": 3}]})",
		R"({"bridges": [{"switching": "real_time", "hash_rate": 0}]})",
		R"({"bridges": [{"switching": "real_time", "time_scale": -1}]})",
		// What only a chip on real time does.
		R"({"bridges": [{"posting": "when_found"}]})",
		R"({"bridges": [{"drift": 0.1}]})",
		R"({"bridges": [{"drift_period_s": 10}]})",
		R"({"bridges": [{"rerun": "other_slots"}]})",
		R"({"bridges": [{"switching": "real_time", "posting": "soon"}]})",
		R"({"bridges": [{"switching": "real_time", "rerun": "elsewhere"}]})",
		R"({"bridges": [{"switching": "real_time", "drift": 1}]})",
		R"({"bridges": [{"switching": "real_time", "drift": -0.1}]})",
		R"({"bridges": [{"switching": "real_time", "drift_period_s": 0}]})",
		R"({"bridges": [{"switching": "real_time", "posting": "when_found"}],
		    "search_threads": 2})",
		R"({"hints": ["0x1ffffffff"]})",
		R"({"hints": ["zz"]})",
		R"({"window": {"begin": 1}})",
		R"({"trace_reports": 1})",
		R"({"spi_clock": 1})",
		R"({"bridges": )",
		R"([])",
		"/nonexistent/emu-config.json",
	};
	for (const char *text : bad) {
		// A new Config and an empty error for each text, so that a message left by the previous
		// one can't satisfy the check below.
		Config c;
		std::string error;
		EXPECT_FALSE(qxemu::parse_config(text, c, error)) << text;
		// Refusing isn't enough: the caller needs a message to show.
		EXPECT_FALSE(error.empty()) << text;
	}
}

// The argument that holds JSON in the other tests may also be a file name; the file then holds the
// same JSON.
TEST(Config, AFileNameIsRead)
{
	// A writable array, because mkstemp replaces the X's in place. The descriptor is closed at
	// once, since only the unique name is needed.
	char path[] = "/tmp/qxemu-config-XXXXXX";
	int fd = mkstemp(path);
	ASSERT_GE(fd, 0);
	close(fd);
	{
		// The enclosing block destroys the stream, and so flushes and closes the file, before
		// parse_config reads it.
		std::ofstream out(path);
		out << R"({"bridges": [{"chips": 5}]})";
	}
	Config c;
	std::string error;
	// An EXPECT rather than an ASSERT, so that the file is removed even if parsing fails. The
	// ASSERT on the size then guards the index.
	EXPECT_TRUE(qxemu::parse_config(path, c, error)) << error;
	unlink(path);
	ASSERT_EQ(c.bridges.size(), 1u);
	EXPECT_EQ(c.bridges[0].chips, 5);
}

} // namespace
