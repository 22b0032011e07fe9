// A chip hashes only once it has been brought up: without the oscillator
// word, a configuration register, the counters or a padding block it finds
// nothing, even with a hint for its job, and its job word stands still;
// a later write that clears one stops it, and restoring it goes on.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "emu/emulator.h"
#include "tests/emu/host.h"

namespace
{

using emutest::Host;
using emutest::Session;
using emutest::Stream;
using emutest::Write;
using Words = std::vector<uint32_t>;

// A real-time chip whose jobs take 1 ms (the shortest a job may take).
const char kRealTime[] = R"({"bridges": [{"switching": "real_time", "time_scale": 1e-6}]})";

Words send_job(Host &h, const Words &job)
{
	std::vector<uint8_t> miso = h.transfer(Stream().brk().write(0x3000, job).bytes());
	return emutest::reply_words(miso, 4);
}

void send_writes(Host &h, const std::vector<Write> &writes)
{
	Stream s;
	s.brk();
	for (const Write &w : writes)
		s.write(w.addr, w.words);
	h.transfer(s.bytes());
}

// Job words seen over `writes` job writes, `pause` apart.
Words job_words(Host &h, int writes, std::chrono::milliseconds pause)
{
	Words words;
	Words job = emutest::benchmark_job();
	for (int i = 0; i < writes; i++) {
		words.push_back(send_job(h, job)[16]);
		std::this_thread::sleep_for(pause);
	}
	return words;
}

bool all_same(const Words &w)
{
	for (uint32_t x : w)
		if (x != w.front())
			return false;
	return true;
}

TEST(BringUp, AChipMissingAnyPartOfItsBringUpFindsNothing)
{
	// Each case writes other words to one address of detection's bring-up,
	// or (no words) leaves that write out.
	struct Case {
		const char *what;
		uint16_t addr;
		Words words;
	} cases[] = {
		{"no oscillator word", 0x6000, {}},
		{"a zero oscillator word", 0x6000, {0, 0}},
		{"register 4 disabled", 0x7080, emutest::kDisconf},
		{"register 6 never written", 0x70C0, {}},
		{"register 7 enabled", 0x70E0, emutest::kEnaconf},
		{"other counters", 0x0100, {0x08044040, 0x05041606, 0x0f403e3c, 0x03020400}},
		{"no 0x1000 block", 0x1000, {}},
		{"a wrong 0x1900 block", 0x1900, {0x80000000, 0, 0, 0, 0, 0, 0, 0x200}},
	};
	for (const char *mode : {"{}", kRealTime}) {
		for (const Case &c : cases) {
			Session s(mode);
			Host h;
			h.power_on();
			std::vector<Write> writes = emutest::detection_writes();
			writes.pop_back();
			for (Write &w : writes)
				if (w.addr == c.addr)
					w.words = c.words;
			std::erase_if(writes, [](const Write &w) { return w.words.empty(); });
			send_writes(h, writes);
			Words words = job_words(h, 8, std::chrono::milliseconds(2));
			EXPECT_TRUE(all_same(words)) << c.what << " in " << mode;
			EXPECT_TRUE(s.lines("switch").empty()) << c.what << " in " << mode;
			EXPECT_TRUE(s.lines("nonce").empty()) << c.what << " in " << mode;
			EXPECT_TRUE(s.lines("ready").empty()) << c.what << " in " << mode;
		}
	}
}

TEST(BringUp, AClearingWriteStopsTheChipAndRestoringItGoesOn)
{
	struct Case {
		const char *what;
		Write clear, restore;
	} cases[] = {
		{"oscillator", {0x6000, {0, 0}}, {0x6000, emutest::kOsc54}},
		{"register 6", {0x70C0, emutest::kDisconf}, {0x70C0, emutest::kEnaconf}},
		{"counters",
		 {0x0100, {0, 0, 0, 0}},
		 {0x0100, {0x08044040, 0x05041606, 0x0f403e3d, 0x03020400}}},
	};
	for (const char *mode : {"{}", kRealTime}) {
		for (const Case &c : cases) {
			Session s(mode);
			Host h;
			h.power_on();
			h.transfer(Stream().brk().bring_up().bytes());
			job_words(h, 6, std::chrono::milliseconds(2));
			size_t switches = s.lines("switch").size();
			EXPECT_GE(switches, 2u)
				<< c.what << " in " << mode << ": brought up, it switches";
			send_writes(h, {c.clear});
			switches = s.lines("switch").size();
			send_job(h, emutest::benchmark_job()); // the reply shows the last switch
			EXPECT_TRUE(all_same(job_words(h, 6, std::chrono::milliseconds(2))))
				<< c.what << " in " << mode << ": cleared, it stands";
			EXPECT_EQ(s.lines("switch").size(), switches) << c.what << " in " << mode;
			send_writes(h, {c.restore});
			job_words(h, 6, std::chrono::milliseconds(2));
			EXPECT_GE(s.lines("switch").size(), switches + 2)
				<< c.what << " in " << mode << ": restored, it goes on";
			auto ready = s.lines("ready");
			ASSERT_EQ(ready.size(), 3u) << c.what << " in " << mode;
			EXPECT_EQ(emutest::field(ready[1], "ready"), 0);
			EXPECT_EQ(emutest::field(ready[2], "ready"), 1);
		}
	}
}

TEST(BringUp, TheHashRateFollowsTheOscillatorsOneBits)
{
	Session s(R"({"bridges": [{"chips": 9, "switching": "real_time", "hash_rate": 1e9}]})");
	Host h;
	h.power_on();
	for (int bits = 48; bits <= 56; bits++) {
		int position = bits - 48;
		uint64_t word = (1ull << bits) - 1;
		h.transfer(Stream().brk()
				   .fasync(position)
				   .bring_up()
				   .write(0x6000, {static_cast<uint32_t>(word),
						   static_cast<uint32_t>(word >> 32)})
				   .bytes());
	}
	std::lock_guard<std::mutex> hold(qxemu::emulator_lock());
	qxemu::Chain &chain = qxemu::find_bridge("EMU0001")->chain();
	for (int bits = 48; bits <= 56; bits++) {
		qxemu::Chip *chip = chain.chip(bits - 48);
		ASSERT_TRUE(chip->brought_up()) << bits;
		EXPECT_NEAR(chip->job_seconds(), 4294967296.0 / (1e9 * bits / 54), 1e-9) << bits;
	}
}

} // namespace
