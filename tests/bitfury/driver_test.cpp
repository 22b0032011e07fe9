// The driver's scan pass and thread end with the engine's real queued-work
// table and nonce check, and the chain behind the fake bridge.
#include "drivers/bitfury/driver-bitfury.h"
#include "drivers/bitfury/spidevc.h"
#include "engine/mining/device.h"
#include "engine/run/globals.h"
#include "engine/pools/pool.h"
#include "engine/work/scheduler.h"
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
		spi_bus_opened({});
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
	// A work of the benchmark block, whose nonce passes the engine's check,
	// or of an empty header. Its target takes no share, so the engine
	// counts what it is handed and sends nothing on.
	struct work *queue_work(bool benchmark = false)
	{
		struct work *w = make_work();
		if (benchmark)
			gen_benchmark_work(w);
		w->pool = pool;
		memset(w->target, 0, sizeof w->target);
		w->device_diff = 1;
		HASH_ADD_INT(dev.queued_work, id, w);
		return w;
	}
	unsigned table_size()
	{
		return HASH_COUNT(dev.queued_work);
	}
	void toggle(int chip)
	{
		chain.reply[chip][16] = ~chain.reply[chip][16];
	}
	// The job word of chip 0 toggles before the next pass.
	int64_t pass_with_switch()
	{
		toggle(0);
		return bitfury_scanHash(&thr);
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
	// One job stream per chip in two pieces; only the stick's first
	// transfer resets the bus.
	EXPECT_EQ(fake.pieces.size(), 16u + 3u * 2);
	EXPECT_EQ(dev.queued_count, 3);
}

// The first work a chip runs after start-up has its nonces handed in like
// every later one's, and goes back once the chip has surely left it.
TEST_F(ScanTest, TheFirstJobsNonceReachesTheEngine)
{
	dev.chip_count = 1;
	struct work *first = queue_work(true);
	bitfury_scanHash(&thr); // the reply only becomes the base
	pass_with_switch();     // the chip runs the first work
	EXPECT_EQ(chip_states[0].work, nullptr);
	struct work *second = queue_work();
	bitfury_scanHash(&thr);
	EXPECT_EQ(chip_states[0].work, second);

	chain.reply[0][4] = encode_slot(BENCHMARK_NONCE);
	EXPECT_EQ(pass_with_switch(), 4294967295LL);
	EXPECT_EQ(dev.diff1, 1);
	EXPECT_EQ(dev.hw_errors, 0);
	// The switch may have run the first work again in the window of the
	// second's first write; the next switch proves the second started.
	EXPECT_EQ(table_size(), 2u);
	struct work *third = queue_work();
	bitfury_scanHash(&thr);
	pass_with_switch();
	EXPECT_EQ(table_size(), 2u);
	EXPECT_EQ(chip_states[0].jobs[0].work, second);
	EXPECT_EQ(chip_states[0].jobs[1].work, third);
	(void)first;
}

// A chip that finished its job before its next one came ran it again; the
// nonce it reports still belongs to that job, not to the work just sent,
// and the run again that posts it once more sends it nowhere.
TEST_F(ScanTest, ANonceOfAJobRunAgainIsHandedInOnceWithItsWork)
{
	dev.chip_count = 1;
	queue_work(true);
	bitfury_scanHash(&thr);
	pass_with_switch();
	queue_work();
	chain.reply[0][9] = encode_slot(BENCHMARK_NONCE);
	pass_with_switch();
	EXPECT_EQ(dev.diff1, 1);
	EXPECT_EQ(dev.hw_errors, 0);
	EXPECT_EQ(table_size(), 2u);
	chain.reply[0][10] = encode_slot(BENCHMARK_NONCE);
	EXPECT_EQ(pass_with_switch(), 0);
	EXPECT_EQ(dev.diff1, 1);
	EXPECT_EQ(dev.hw_errors, 0);
}

TEST_F(ScanTest, AResultThatFitsNoJobIsAHardwareError)
{
	dev.chip_count = 1;
	queue_work();
	bitfury_scanHash(&thr);
	chain.reply[0][2] = encode_slot(0x12345678);
	chain.reply[0][3] = encode_slot(0x9abcdef0);
	EXPECT_EQ(pass_with_switch(), 0);
	EXPECT_EQ(dev.hw_errors, 2);
	EXPECT_EQ(dev.diff1, 0);
}

// After a work restart every chip is sent new work at its next exchange;
// old works go back once the chips show they started a later job.
TEST_F(ScanTest, ARestartGivesEveryChipNewWorkAtItsNextExchange)
{
	// Works handed to chips but never sent go back at once.
	queue_work();
	queue_work();
	bitfury_scanHash(&thr);
	ASSERT_TRUE(fake.writes.empty());
	bitfury_flush_work(&dev);
	EXPECT_EQ(table_size(), 0u);

	struct work *old_block[3];
	for (auto &w : old_block)
		w = queue_work();
	bitfury_scanHash(&thr);
	bitfury_flush_work(&dev);
	// Sent jobs stay until the chips show they started a later one.
	EXPECT_EQ(table_size(), 3u);
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(chip_states[i].work, nullptr);

	struct work *new_block[3];
	for (auto &w : new_block)
		w = queue_work();
	toggle(1); // chip 1 had started its old job already
	bitfury_scanHash(&thr);
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(chip_states[i].work, new_block[i]);
		EXPECT_TRUE(chip_work_sent(&chip_states[i]));
	}
	// A chip may start its old job until the new one's write is complete.
	EXPECT_EQ(table_size(), 6u);
	// Each chip's switch after that write started the new block's job.
	for (int i = 0; i < 3; i++)
		toggle(i);
	bitfury_scanHash(&thr);
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(chip_states[i].work, nullptr) << i;
		EXPECT_EQ(chip_states[i].jobs[0].work, old_block[i]) << i;
	}
	for (int i = 0; i < 3; i++)
		queue_work();
	bitfury_scanHash(&thr);
	for (int i = 0; i < 3; i++)
		toggle(i);
	bitfury_scanHash(&thr);
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(chip_states[i].jobs[0].work, new_block[i]) << i;
	EXPECT_EQ(table_size(), 6u);
}

// A restart (or the device's shutdown) flagged while a pass runs ends it
// after the chip being visited: the others would only be sent their old
// jobs again.
TEST_F(ScanTest, ARestartCutsThePassUnderWayShort)
{
	for (bool *flag : {&thr.work_restart, &dev.shutdown}) {
		memset(chip_states, 0, sizeof chip_states);
		for (int i = 0; i < 3; i++)
			queue_work();
		*flag = true;
		size_t before = fake.pieces.size();
		bitfury_scanHash(&thr);
		*flag = false;
		EXPECT_EQ(fake.pieces.size() - before, (before ? 0u : 16u) + 2);
		EXPECT_TRUE(chip_states[0].heard);
		EXPECT_FALSE(chip_states[1].heard);
		EXPECT_FALSE(thr.unanswered);
		bitfury_shutdown(&thr);
	}
}

TEST_F(ScanTest, TheThreadsEndGivesBackEveryWorkTheChipsHold)
{
	for (int i = 0; i < 3; i++)
		queue_work();
	bitfury_scanHash(&thr);
	pass_with_switch(); // chip 0 runs its work and needs another
	queue_work();
	bitfury_scanHash(&thr); // ... which it is sent
	bitfury_flush_work(&dev);
	queue_work();
	bitfury_scanHash(&thr); // chip 0 takes new work, chip 1 finds none
	EXPECT_EQ(table_size(), 5u);
	EXPECT_FALSE(chip_work_sent(&chip_states[0]));

	bitfury_shutdown(&thr);
	EXPECT_EQ(table_size(), 0u);
	EXPECT_EQ(dev.queued_count, 0);
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(chip_states[i].work, nullptr);
		EXPECT_EQ(chip_states[i].job_count, 0);
	}
}

TEST_F(ScanTest, AnEmptyChainTalksToNoChip)
{
	dev.chip_count = 0;
	EXPECT_EQ(bitfury_scanHash(&thr), 0);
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
