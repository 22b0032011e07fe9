// Every configurable fault, seen where the miner would see it: at the
// hidapi calls and in the reports and chip replies.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "emu/job.h"
#include "emu/nonce_code.h"
#include "tests/emu/host.h"

namespace
{

using emutest::Host;
using emutest::Report;
using emutest::Session;
using emutest::Stream;
using Words = std::vector<uint32_t>;

// `fault` may hold several JSON objects separated by commas. `bridge_extra` is pasted in front of
// the "faults" key, so it must end with a comma if it isn't empty.
std::string with_fault(const std::string &fault, const std::string &bridge_extra = "")
{
	return R"({"bridges": [{)" + bridge_extra + R"("faults": [)" + fault + "]}]}";
}

// Status bytes of `count` one-byte SPI transfers.
std::vector<int> transfer_statuses(Host &h, int count)
{
	// The idle and active pin values 0x1FF and 0x1EF differ only in bit 4, so GP4, the chip
	// select, is low during a transfer. The size of one byte set here must match the length in
	// each command below.
	h.set_spi(200000, 0x1FF, 0x1EF, 1, 0);
	std::vector<int> statuses;
	for (int i = 0; i < count; i++)
		statuses.push_back(h.exchange(Host::command(0x42, {{1, 1}}))[1]);
	return statuses;
}

TEST(Faults, BusyAndBusNotAvailableAnswers)
{
	struct {
		const char *fault;
		std::vector<int> statuses;
	} cases[] = {
		{R"({"kind": "busy", "from": 2, "count": 2})", {0, 0xF8, 0xF8, 0, 0}},
		{R"({"kind": "busy", "every": 2})", {0, 0xF8, 0, 0xF8, 0}},
		{R"({"kind": "bus_unavailable", "from": 4})", {0, 0, 0, 0xF7, 0xF7}},
		{R"({"kind": "bus_unavailable", "every": 3, "count": 1})", {0, 0, 0xF7, 0, 0}},
		// Each counts every transfer command, also those the other answers;
		// busy wins where both are due.
		{R"({"kind": "busy", "every": 2}, {"kind": "bus_unavailable", "from": 3})",
		 {0, 0xF8, 0xF7, 0xF8, 0xF7, 0xF8}},
	};
	// Events count from 1, so "from 2, count 2" hits transfers 2 and 3. In the last case busy is
	// due at 2, 4 and 6 and the other fault from 3 on; both are due at 4 and 6, where busy
	// answers, which leaves 3 and 5 to the other.
	for (auto &c : cases) {
		Session s(with_fault(c.fault));
		Host h;
		h.wire_stick_pins();
		EXPECT_EQ(transfer_statuses(h, static_cast<int>(c.statuses.size())), c.statuses)
			<< c.fault;
		// One trace line per faulty answer: where two faults are due at once, only one is
		// recorded. The last case therefore has five lines, not seven.
		EXPECT_EQ(s.lines("fault").size(),
			  static_cast<size_t>(std::count_if(c.statuses.begin(), c.statuses.end(),
							    [](int st) { return st != 0; })));
	}
}

// Busy answers of `count` transfers under a fault with a rate.
std::vector<int> busy_at_rate(const char *rate_and_seed, int count)
{
	// Each call opens a new Session, so the random sequence starts again from its seed and the
	// results of two calls can be compared position by position.
	Session s(with_fault(std::string(R"({"kind": "busy", )") + rate_and_seed + "}"));
	Host h;
	h.wire_stick_pins();
	std::vector<int> busy;
	for (int st : transfer_statuses(h, count))
		busy.push_back(st == 0xF8);
	return busy;
}

TEST(Faults, ARateFiresAtRandomButTheSameForOneSeed)
{
	constexpr int kEvents = 4000;
	// At a rate of 0.1, 4000 transfers should give about 400 firings, with a standard deviation of
	// about 19. The limits of 320 and 480 below are four deviations away, and the fixed seed makes
	// the result the same on every run.
	std::vector<int> first = busy_at_rate(R"("rate": 0.1, "seed": 7)", kEvents);
	EXPECT_EQ(busy_at_rate(R"("rate": 0.1, "seed": 7)", kEvents), first) << "reproducible";
	EXPECT_NE(busy_at_rate(R"("rate": 0.1, "seed": 8)", kEvents), first);
	int fired = static_cast<int>(std::count(first.begin(), first.end(), 1));
	EXPECT_GT(fired, kEvents / 10 * 8 / 10);
	EXPECT_LT(fired, kEvents / 10 * 12 / 10);
	// No period: the gaps between firings take many different lengths.
	std::set<int> gaps;
	for (int i = 0, last = -1; i < kEvents; i++)
		if (first[i]) {
			// `last` is -1 until the first firing, so the stretch before it isn't taken for a gap.
			if (last >= 0)
				gaps.insert(i - last);
			last = i;
		}
	// A fault with a fixed period would leave a single gap length here.
	EXPECT_GT(gaps.size(), 15u);

	// About 100 of the 200 transfers would fire without the cap, so the count of three is
	// certainly reached. The rate of 1 below is the top of the allowed range and must fire every
	// time.
	std::vector<int> capped = busy_at_rate(R"("rate": 0.5, "count": 3)", 200);
	EXPECT_EQ(std::count(capped.begin(), capped.end(), 1), 3) << "count caps a rate too";
	std::vector<int> always = busy_at_rate(R"("rate": 1)", 20);
	EXPECT_EQ(std::count(always.begin(), always.end(), 1), 20);
}

TEST(Faults, ShortByteCount)
{
	Session s(with_fault(R"({"kind": "short_count", "from": 1})"));
	Host h;
	h.set_spi(200000, 0x1FF, 0x1EF, 3, 0);
	// All three bytes are asked for and the status stays 0, so the received count in byte 2 is the
	// only sign of the fault.
	Report r = h.exchange(Host::command(0x42, {{1, 3}}));
	EXPECT_EQ(r[1], 0);
	EXPECT_EQ(r[3], 0x10);
	EXPECT_EQ(r[2], 2) << "one byte short of the three clocked";
}

// A transfer that failed or came back short broke the host's stream off in
// the middle of a command: until a bus reset the chain hears nothing more
// and what comes back is noise.
TEST(Faults, AFailedTransferLeavesTheChainOutOfStepUntilAReset)
{
	// The faults strike after the power-on's bus reset: its 16 one-byte
	// transfers take 52 reports (the pins, GP5 set and cleared, and the
	// settings read and written around each byte).
	const char *faults[] = {
		R"({"kind": "short_count", "from": 19, "count": 1})",
		R"({"kind": "bus_unavailable", "from": 19, "count": 1})",
		R"({"kind": "write_fail", "from": 60, "count": 1})",
		R"({"kind": "read_fail", "from": 60, "count": 1})",
	};
	for (const char *fault : faults) {
		// A new Session per fault restarts its event count. With `count` 1 the fault is spent once
		// it has struck, so the transfers after it succeed at the bridge and any damage seen comes
		// from the chain.
		Session s(with_fault(fault));
		Host h;
		h.power_on();
		std::vector<uint8_t> stream = Stream().brk().write(0x6000, {1, 2}).bytes();
		h.set_spi(200000, 0x1FF, 0x1EF, 1, 0);
		// One-byte transfers until the fault has struck.
		for (int i = 0; i < 6; i++) {
			// Byte 0 is the report ID, so each index is one higher than in a Report: the length is
			// at 2 and the data byte at 5. The bus reset used 16 transfers, so the 19th is the
			// third of this loop.
			unsigned char cmd[65] = {0, 0x42, 1, 0, 0, stream[0]};
			unsigned char resp[64];
			// After a failed write there is no response to wait for, so the read is skipped.
			if (hid_write(h.dev(), cmd, sizeof cmd) == 65)
				hid_read_timeout(h.dev(), resp, sizeof resp, 100);
		}
		// The remaining transfers of the loop go to a chain that is already out of step, yet the
		// event is traced only once.
		ASSERT_EQ(s.lines("out_of_step").size(), 1u) << fault;
		// The bridge reports success here, so Host::transfer passes its own checks; only the
		// missing register write and the altered echo show that the chain isn't following.
		std::vector<uint8_t> back = h.transfer(stream);
		EXPECT_TRUE(s.lines("write").empty()) << fault;
		EXPECT_NE(back, stream) << fault;
		h.bus_reset();
		EXPECT_EQ(s.lines("in_step").size(), 1u) << fault;
		// A chain in step returns the stream unchanged, and this time the write arrives, once.
		EXPECT_EQ(h.transfer(stream), stream) << fault;
		EXPECT_EQ(s.lines("write").size(), 1u) << fault;
	}
}

TEST(Faults, ABusyAnswerIsNoFailedTransfer)
{
	Session s(with_fault(R"({"kind": "busy", "every": 2})"));
	Host h;
	h.power_on();
	std::vector<uint8_t> stream = Stream().brk().write(0x6000, {1, 2}).bytes();
	h.set_spi(200000, 0x1FF, 0x1EF, 1, 0);
	int busy = 0;
	for (uint8_t byte : stream) {
		Report r = h.exchange(Host::command(0x42, {{1, 1}, {4, byte}}));
		// A busy answer means the byte wasn't taken, so the same command is sent again. Every
		// second transfer is busy, so one repeat is enough each time.
		for (; r[1] == 0xF8; busy++)
			r = h.exchange(Host::command(0x42, {{1, 1}, {4, byte}}));
		EXPECT_EQ(r[4], byte);
	}
	EXPECT_GT(busy, 0);
	EXPECT_TRUE(s.lines("out_of_step").empty());
	// A byte lost or sent twice would have spoilt the command, so a single traced write shows that
	// the repeats kept the stream whole.
	EXPECT_EQ(s.lines("write").size(), 1u);
}

TEST(Faults, WriteFailure)
{
	Session s(with_fault(R"({"kind": "write_fail", "every": 3})"));
	Host h;
	unsigned char cmd[65] = {0, 0x10};
	unsigned char resp[64];
	std::vector<int> writes, reads;
	for (int i = 0; i < 4; i++) {
		// A full write returns 65, the report ID and 64 bytes, while a read returns 64 without an
		// ID. The third write fails, and the read after it returns 0 instead of waiting for an
		// answer.
		writes.push_back(hid_write(h.dev(), cmd, sizeof cmd));
		reads.push_back(hid_read(h.dev(), resp, sizeof resp));
	}
	EXPECT_EQ(writes, (std::vector<int>{65, 65, -1, 65}));
	EXPECT_EQ(reads, (std::vector<int>{64, 64, 0, 64}))
		<< "a failed write leaves nothing to read";
}

TEST(Faults, ReadFailure)
{
	// The fault counts reads: the first succeeds and the second fails. The read directly after it
	// returns 0 because no response is left, so the host has to send the command again.
	Session s(with_fault(R"({"kind": "read_fail", "from": 2, "count": 1})"));
	Host h;
	unsigned char cmd[65] = {0, 0x10};
	unsigned char resp[64];
	ASSERT_EQ(hid_write(h.dev(), cmd, sizeof cmd), 65);
	EXPECT_EQ(hid_read(h.dev(), resp, sizeof resp), 64);
	ASSERT_EQ(hid_write(h.dev(), cmd, sizeof cmd), 65);
	EXPECT_EQ(hid_read(h.dev(), resp, sizeof resp), -1);
	EXPECT_EQ(hid_read(h.dev(), resp, sizeof resp), 0) << "the failed read took the response";
	ASSERT_EQ(hid_write(h.dev(), cmd, sizeof cmd), 65);
	EXPECT_EQ(hid_read_timeout(h.dev(), resp, sizeof resp, 100), 64);
}

TEST(Faults, UnpluggedBridgeFailsEveryCall)
{
	Session s(with_fault(R"({"kind": "unplug", "from": 3})"));
	Host h;
	unsigned char cmd[65] = {0, 0x10};
	unsigned char resp[64];
	wchar_t text[16];
	// Two complete exchanges come first, so the third command is the one that pulls the stick out.
	// From then on it stays gone, both for the open handle and for a new enumeration or open.
	for (int i = 0; i < 2; i++) {
		EXPECT_EQ(hid_write(h.dev(), cmd, sizeof cmd), 65);
		EXPECT_EQ(hid_read(h.dev(), resp, sizeof resp), 64);
	}
	EXPECT_EQ(hid_write(h.dev(), cmd, sizeof cmd), -1);
	EXPECT_EQ(hid_read(h.dev(), resp, sizeof resp), -1);
	EXPECT_EQ(hid_read_timeout(h.dev(), resp, sizeof resp, 10), -1);
	EXPECT_EQ(hid_write(h.dev(), cmd, sizeof cmd), -1);
	EXPECT_EQ(hid_get_serial_number_string(h.dev(), text, 16), -1);
	EXPECT_EQ(hid_get_device_info(h.dev()), nullptr);
	EXPECT_EQ(hid_enumerate(0x04D8, 0x00DE), nullptr) << "gone from the list";
	EXPECT_EQ(hid_open(0x04D8, 0x00DE, nullptr), nullptr);
	EXPECT_EQ(hid_open_path("emu-hidraw0"), nullptr);
}

TEST(Faults, StalledBridgeNeverAnswers)
{
	Session s(with_fault(R"({"kind": "stall", "from": 2})"));
	Host h;
	unsigned char cmd[65] = {0, 0x10};
	unsigned char resp[64];
	ASSERT_EQ(hid_write(h.dev(), cmd, sizeof cmd), 65);
	EXPECT_EQ(hid_read(h.dev(), resp, sizeof resp), 64);
	// Writes keep returning 65, so only the empty reads tell the host of the stall. It has no
	// `count` and so lasts for every later command.
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(hid_write(h.dev(), cmd, sizeof cmd), 65)
			<< "the write itself goes through";
		EXPECT_EQ(hid_read(h.dev(), resp, sizeof resp), 0);
		EXPECT_EQ(hid_read_timeout(h.dev(), resp, sizeof resp, 10), 0);
	}
}

TEST(Faults, DeadChipFreezesItsJobWord)
{
	Session s(with_fault(R"({"kind": "dead_chip", "chip": 0, "from": 3})"));
	Host h;
	h.bring_up_chip();
	Words job = emutest::benchmark_job();
	std::vector<uint32_t> words;
	for (int i = 0; i < 8; i++)
		words.push_back(h.send_job(job)[16]);
	// With a switch every two job writes a living chip would go back to 0 at the fifth reply. The
	// word reached before its death stays instead, and no nonce appears because the first job
	// would have finished only at write 4.
	std::vector<uint32_t> want = {0,          0,          0xFFFFFFFF, 0xFFFFFFFF,
				      0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
	EXPECT_EQ(words, want) << "one switch before the chip dies, none after";
	EXPECT_TRUE(s.lines("nonce").empty());
	EXPECT_EQ(s.lines("switch").size(), 1u);
}

TEST(Faults, InvalidNoncesAreReportedOnlyWhenAsked)
{
	Session s(with_fault(R"({"kind": "invalid_nonce", "every": 2})"));
	Host h;
	h.bring_up_chip();
	Words words = emutest::benchmark_job();
	// The same words are sent each time, so every reported nonce can be checked against this one
	// job.
	qxemu::ChipJob job = qxemu::job_from_words(words.data());
	for (int i = 0; i < 9; i++)
		h.send_job(words);
	auto nonces = s.lines("nonce");
	// Jobs finish at writes 4, 6 and 8: three valid reports, one invalid (second finish).
	ASSERT_EQ(nonces.size(), 4u);
	int invalid = 0;
	for (const std::string &line : nonces) {
		uint32_t raw = static_cast<uint32_t>(emutest::field(line, "raw"));
		// A raw nonce stands for several candidates: the decoded base plus each of the
		// kNonceOffsets offsets. It's valid if one of them passes. The test works this out itself
		// and compares it with the flag in the trace, which must agree for both valid and invalid
		// reports.
		uint32_t base = qxemu::chip_decode(raw);
		bool any = false;
		for (int k = 0; k < qxemu::kNonceOffsets; k++)
			any = any || qxemu::job_nonce_passes(job, base + qxemu::kNonceOffset[k]);
		EXPECT_EQ(any, emutest::field(line, "valid") == 1) << line;
		invalid += emutest::field(line, "valid") == 0;
	}
	EXPECT_EQ(invalid, 1);
}

} // namespace
