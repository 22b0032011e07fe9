// The driver's scan pass and thread end with the engine's real queued-work
// table and nonce check, and the chain behind the fake bridge.
#include "drivers/bitfury/driver-bitfury.h"
#include "drivers/bitfury/spidevc.h"
#include "engine/mining/device.h"
#include "engine/run/globals.h"
#include "pool/pool.h"
#include "engine/work/work.h"
#include "fake_bridge.h"
#include "fake_chain.h"
#include "support/threads.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{

class ScanTest : public ::testing::Test
{
protected:
	FakeChain chain;
	qxpu_info dev = {};
	thr_info thr = {};
	struct pool *pool = nullptr;

	void SetUp() override
	{
		fake_reset();
		hndZorlin = (hid_device *)&fake;
		second_run = false;
		memset(chip_states, 0, sizeof chip_states);
		chain.reply.resize(3);
		fake.miso_at = [this](const std::vector<uint8_t> &sent, size_t pos) {
			return chain.byte_at(sent, pos);
		};
		dev.drv = &bitfury_drv;
		dev.threads = 1;
		dev.chip_count = 3;
		fill_device_drv(&dev);
		pthread_rwlock_init(&dev.queue_lock, nullptr);
		thr.qxpu = &dev;
		pool = add_pool();
		current_diff = 1e30; // no share found here solves a block
	}
	void TearDown() override
	{
		struct work *w, *tmp;
		HASH_ITER(hh, dev.queued_work, w, tmp)
		{
			HASH_DEL(dev.queued_work, w);
			free_work(w);
		}
		pthread_rwlock_destroy(&dev.queue_lock);
		hndZorlin = nullptr;
	}
	struct work *queue_work()
	{
		struct work *w = make_work();
		w->pool = pool;
		w->device_diff = 1;
		HASH_ADD_INT(dev.queued_work, id, w);
		return w;
	}
	unsigned table_size()
	{
		return HASH_COUNT(dev.queued_work);
	}
	// Chip i reports a job switch in the next exchange.
	void switch_job(int chip)
	{
		chain.reply[chip][16] = ~chip_states[chip].last_reply[16];
	}
};

TEST_F(ScanTest, APassWithoutWorkForEveryChipTalksToNoChip)
{
	struct work *first = queue_work();
	struct work *second = queue_work();
	EXPECT_EQ(bitfury_scanHash(&thr), 0);
	EXPECT_TRUE(fake.writes.empty());
	EXPECT_EQ(chip_states[0].work, first);
	EXPECT_EQ(chip_states[1].work, second);
	EXPECT_EQ(chip_states[2].work, nullptr);

	struct work *third = queue_work();
	EXPECT_EQ(bitfury_scanHash(&thr), 0);
	EXPECT_EQ(chip_states[2].work, third);
	EXPECT_EQ(chip_states[0].work, first);
	// One job stream per chip, each its own transfer after a bus reset.
	EXPECT_EQ(fake.pieces.size(), 3u * (16 + 2));
	EXPECT_EQ(dev.queued_count, 3);
}

TEST_F(ScanTest, AChipsFirstJobSwitchHandsNothingIn)
{
	for (int i = 0; i < 3; i++)
		queue_work();
	switch_job(1);
	EXPECT_EQ(bitfury_scanHash(&thr), 0);
	EXPECT_EQ(chip_states[1].work, nullptr);
	ASSERT_NE(chip_states[1].prev_work, nullptr);
	EXPECT_EQ(table_size(), 3u);
	EXPECT_EQ(dev.hw_errors, 0);
	// No switch: every work stays where it is.
	EXPECT_NE(chip_states[0].work, nullptr);
	EXPECT_EQ(chip_states[0].prev_work, nullptr);
}

TEST_F(ScanTest, ASwitchWithThreeNoncesSubmitsThemAndCompletesTheWork)
{
	dev.chip_count = 1;
	struct work *running = queue_work();
	struct work *queued = queue_work();
	running->queued = queued->queued = true;
	dev.queued_count = 2;
	second_run = true;
	chip_states[0].prev_work = running;
	chip_states[0].work = queued;
	// The job checked is the benchmark block's, but the work handed in is
	// another header, so the engine counts each nonce as a hardware error.
	chip_states[0].prev_payload = benchmark_job();
	chain.reply[0][2] = encode_slot(BENCHMARK_NONCE);
	chain.reply[0][5] = encode_slot(BENCHMARK_NONCE + 0x400000);
	chain.reply[0][11] = encode_slot(BENCHMARK_NONCE + 0x800000);
	chain.reply[0][12] = encode_slot(0x12345678); // fails the driver's check
	switch_job(0);

	EXPECT_EQ(bitfury_scanHash(&thr), 3 * 4294967295LL);
	EXPECT_EQ(chip_states[0].nonce_count, 3);
	EXPECT_EQ(dev.hw_errors, 3);
	EXPECT_EQ(table_size(), 1u);
	EXPECT_EQ(dev.queued_count, 1);
	EXPECT_EQ(chip_states[0].prev_work, queued);
	EXPECT_EQ(chip_states[0].work, nullptr);
}

TEST_F(ScanTest, TheThreadsEndGivesBackEveryWorkTheChipsHold)
{
	for (int i = 0; i < 3; i++)
		queue_work();
	switch_job(0);
	bitfury_scanHash(&thr);
	// The first pass keeps no reply, so the next one sees the switch again
	// and gives back the first work; the third sees none.
	queue_work();
	bitfury_scanHash(&thr);
	queue_work();
	bitfury_scanHash(&thr);
	ASSERT_NE(chip_states[0].prev_work, nullptr);
	ASSERT_NE(chip_states[0].work, nullptr);
	EXPECT_EQ(table_size(), 4u);

	bitfury_shutdown(&thr);
	EXPECT_EQ(table_size(), 0u);
	EXPECT_EQ(dev.queued_count, 0);
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(chip_states[i].work, nullptr);
		EXPECT_EQ(chip_states[i].prev_work, nullptr);
	}
}

TEST_F(ScanTest, AnEmptyChainOnlyMarksTheFirstPassDone)
{
	dev.chip_count = 0;
	EXPECT_EQ(bitfury_scanHash(&thr), 0);
	EXPECT_TRUE(second_run);
	EXPECT_TRUE(fake.writes.empty());
}

// A pass in which no transfer got through is no sign of life; one in which
// any chip was heard is. Transfer n is the n-th SPI report of the pass.
TEST_F(ScanTest, APassNoChipAnsweredIsMarkedUnanswered)
{
	struct {
		const char *name;
		std::function<int(int)> status;
		bool unanswered;
	} cases[] = {
		{"all transfers fail", [](int) { return 0xF8; }, true},
		{"first chip's transfer fails", [](int n) { return n == 0 ? 0xF8 : 0; }, false},
		{"no failure", [](int) { return 0; }, false},
	};
	for (auto &c : cases) {
		for (int i = 0; i < 3; i++)
			queue_work();
		fake.transfers = 0;
		fake.transfer_status = c.status;
		thr.unanswered = false;
		bitfury_scanHash(&thr);
		EXPECT_EQ(thr.unanswered, c.unanswered) << c.name;
	}
}

} // namespace
