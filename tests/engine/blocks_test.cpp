// Block change detection: the network difficulty from a header's bits, new
// blocks raising the epoch and restarting work, long-poll restarts, clean
// stratum jobs of a known block restarting work, and the table's limit of
// seven entries.
#include "mainroad_fixture.h"

#include <atomic>
#include <pthread.h>
#include <string.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "engine/work/blocks.h"
#include "engine/run/globals.h"
#include "engine/work/staging.h"
#include "pool/stratum/stratum_threads.h"
#include "pool/stratum/stratum_transport.h"
#include "support/locks.h"
#include "support/shared.h"

namespace mainroad
{
namespace
{

class BlocksTest : public MainroadTest
{
protected:
	void SetUp() override
	{
		MainroadTest::SetUp();
		wr_lock(&blk_lock);
		struct block_entry *entry, *tmp;
		HASH_ITER(hh, blocks, entry, tmp)
		{
			HASH_DEL(blocks, entry);
			free(entry);
		}
		rw_unlock(&blk_lock);
		new_blocks = 0;
		enter_first_block();
	}

	// A work whose previous-block hash starts with the given byte.
	struct work *block_work(unsigned char tag, uint32_t bits = 0x1d00ffff)
	{
		struct work *work = new_work();
		work->data[8] = tag;
		work->data[72] = bits >> 24;
		work->data[73] = bits >> 16;
		work->data[74] = bits >> 8;
		work->data[75] = bits;
		return work;
	}

	static int table_size()
	{
		rd_lock(&blk_lock);
		int size = HASH_COUNT(blocks);
		rw_unlock(&blk_lock);
		return size;
	}
};

TEST_F(BlocksTest, NetworkDifficultyFromBits)
{
	struct {
		uint32_t bits;
		double diff;
		const char *text;
	} cases[] = {
		{0x1d00ffff, 1.0, "1"},
		{0x1a05db8b, 2864140.5078109736, "2.86M"},
		{0x1b0404cb, 16307.420938523983, "16.3K"},
	};
	for (const auto &c : cases) {
		current_diff = 0;
		struct work *work = block_work(1, c.bits);
		wr_lock(&blk_lock);
		set_blockdiff(work);
		rw_unlock(&blk_lock);
		EXPECT_DOUBLE_EQ(current_diff, c.diff) << std::hex << c.bits;
		EXPECT_STREQ(block_diff, c.text) << std::hex << c.bits;
		free_work(work);
	}
	EXPECT_EQ(log->count("Network diff set to"), 3);
}

TEST_F(BlocksTest, ExponentOutOfRangeLeavesDifficulty)
{
	for (uint32_t bits : {0x0300ffffu, 0x2000ffffu}) {
		current_diff = 42;
		struct work *work = block_work(1, bits);
		wr_lock(&blk_lock);
		set_blockdiff(work);
		rw_unlock(&blk_lock);
		EXPECT_EQ(current_diff, 42);
		free_work(work);
	}
	EXPECT_FALSE(log->contains("Network diff set to"));
}

TEST_F(BlocksTest, AllZeroKeyChangesNothing)
{
	struct work *work = new_work();
	work->longpoll = true;
	EXPECT_TRUE(test_work_current(work));
	EXPECT_TRUE(work->longpoll);
	EXPECT_EQ(new_blocks, 0);
	free_work(work);
}

TEST_F(BlocksTest, FirstBlockOnlyRecordsItself)
{
	struct work *work = block_work(1);
	EXPECT_FALSE(test_work_current(work));
	EXPECT_EQ(new_blocks, 1);
	EXPECT_EQ(work_block, 0);
	EXPECT_TRUE(log->contains("New block: "));
	EXPECT_FALSE(fake->thr.work_restart);
	// The same block again is known.
	struct work *again = block_work(1);
	EXPECT_TRUE(test_work_current(again));
	free_work(work);
	free_work(again);
}

TEST_F(BlocksTest, LaterBlockRaisesEpochAndRestarts)
{
	struct work *first = block_work(1), *second = block_work(2);
	test_work_current(first);
	EXPECT_FALSE(test_work_current(second));
	EXPECT_EQ(work_block, 1);
	EXPECT_EQ(second->work_block, 1);
	EXPECT_TRUE(log->contains("New block detected on network"));
	EXPECT_TRUE(fake->thr.work_restart);
	EXPECT_TRUE(pool->lagging);

	have_longpoll = true;
	struct work *third = block_work(3);
	test_work_current(third);
	EXPECT_TRUE(log->contains("New block detected on network before longpoll"));

	struct work *stratum = block_work(4);
	stratum->stratum = true;
	int notices = log->count("New block detected");
	test_work_current(stratum);
	EXPECT_EQ(log->count("New block detected"), notices);
	EXPECT_EQ(work_block, 3);
	for (struct work *w : {first, second, third, stratum})
		free_work(w);
}

TEST_F(BlocksTest, LongPollOfKnownBlock)
{
	struct work *first = block_work(1);
	test_work_current(first);

	struct work *lp = block_work(1);
	lp->longpoll = true;
	EXPECT_TRUE(test_work_current(lp));
	EXPECT_EQ(work_block, 1);
	EXPECT_EQ(lp->work_block, 1);
	EXPECT_FALSE(lp->longpoll);
	EXPECT_TRUE(log->contains("LONGPOLL from pool 0 requested work restart"));
	EXPECT_TRUE(fake->thr.work_restart);

	// From a backup pool: the epoch rises, nothing is restarted.
	fake->thr.work_restart = false;
	struct pool *backup = add_test_pool("http://backup.example:8332");
	struct work *backup_lp = block_work(1);
	backup_lp->pool = backup;
	backup_lp->longpoll = true;
	EXPECT_TRUE(test_work_current(backup_lp));
	EXPECT_EQ(work_block, 2);
	EXPECT_EQ(log->count("requested work restart"), 1);
	EXPECT_FALSE(fake->thr.work_restart);
	for (struct work *w : {first, lp, backup_lp})
		free_work(w);
}

TEST_F(BlocksTest, TableKeepsSevenEntries)
{
	for (unsigned char tag = 1; tag <= 8; tag++) {
		struct work *work = block_work(tag);
		test_work_current(work);
		free_work(work);
	}
	EXPECT_EQ(table_size(), 7);
	EXPECT_EQ(new_blocks, 8);
	// The start-up entry and the first block both have number 0.
	EXPECT_FALSE(log->contains("Deleted block"));
	struct work *ninth = block_work(9);
	test_work_current(ninth);
	EXPECT_TRUE(log->contains("Deleted block 1 from database"));
	free_work(ninth);
}

// The epoch is stamped before the block test, so work that announces a new
// block carries the raised epoch and survives the restart it causes, while
// the older staged work goes.
TEST_F(BlocksTest, StagedWorkAnnouncingABlockOutlivesItsRestart)
{
	struct work *first = block_work(1);
	stage_work(first);
	struct work *second = block_work(2);
	int second_id = second->id;
	stage_work(second);

	EXPECT_EQ(work_block, 1);
	EXPECT_EQ(second->work_block, 1);
	EXPECT_TRUE(log->contains("Discarded 1 stales that didn't match current hash"));
	EXPECT_EQ(staged_ids(), std::to_string(second_id));
	EXPECT_FALSE(stale_work(second, false));
}

// Producers on several threads (scheduler, stage thread, pool threads) may
// bring work of the same new block at the same moment: it is still one block.
TEST_F(BlocksTest, SameNewBlockFromSeveralThreadsIsOneBlock)
{
	const int rounds = 200, producers = 4;
	for (int round = 1; round <= rounds; round++) {
		std::vector<struct work *> works;
		for (int i = 0; i < producers; i++) {
			struct work *work = block_work((unsigned char)round);
			work->data[9] = (unsigned char)(round >> 8);
			works.push_back(work);
		}
		std::atomic<int> ready{0};
		std::vector<std::thread> threads;
		for (struct work *work : works)
			threads.emplace_back([&ready, work] {
				ready++;
				while (ready < producers)
					std::this_thread::yield();
				test_work_current(work);
			});
		for (auto &thread : threads)
			thread.join();
		for (struct work *work : works)
			free_work(work);
		ASSERT_EQ(new_blocks, round);
		ASSERT_EQ(work_block, round - 1)
			<< "the epoch rises once per new block but the first";
	}
	EXPECT_EQ(work_block, rounds - 1);
	EXPECT_EQ(table_size(), 7);
}

TEST_F(BlocksTest, MandatoryWorkIsExempt)
{
	struct work *work = block_work(1);
	work->mandatory = true;
	EXPECT_TRUE(test_work_current(work));
	EXPECT_EQ(new_blocks, 0);
	free_work(work);
}

// A pool's receive thread on one end of a socket pair; the test is the
// pool on the other end.
class StratumBlocksTest : public BlocksTest
{
protected:
	void SetUp() override
	{
		BlocksTest::SetUp();
		int fds[2];
		ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
		peer = fds[1];
		pool->sock = fds[0];
		pool->sockbuf = static_cast<char *>(calloc(STRATUM_LINE_BUF, 1));
		pool->sockbuf_size = STRATUM_LINE_BUF;
		pool->has_stratum = true;
		pool->stratum_active = true;
		pool->nonce1 = strdup("08000002");
		pool->nonce1_len = 4;
		pool->n2size = 4;
		pool->job.diff = 1;
		pool_thread_started(pool);
		pthread_t receiver;
		ASSERT_EQ(pthread_create(&receiver, nullptr, stratum_rthread, pool), 0);
	}
	void TearDown() override
	{
		// The thread closes its own end once it sees the pool removed.
		remove_pool(pool);
		EXPECT_TRUE(wait_pool_released(pool, 30000));
		close(peer);
		BlocksTest::TearDown();
	}

	void pool_sends(const std::string &line)
	{
		std::string bytes = line + "\n";
		ASSERT_EQ(send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL),
			  (ssize_t)bytes.size());
	}
	void notify(const char *job_id, char prevhash_digit, bool clean)
	{
		pool_sends(
			std::string(
				"{\"id\": null, \"method\": \"mining.notify\", \"params\": [\"") +
			job_id + "\", \"" + std::string(64, prevhash_digit) +
			"\", \"01000000\", \"ffffffff\", [], \"00000002\", \"1d00ffff\", "
			"\"504e86b9\", " +
			(clean ? "true" : "false") + "]}");
	}

	int peer = -1;
};

// A clean job of the block the pool already mines restarts the mining
// threads, so that the chips leave the replaced job's work at once; a job
// that is not clean leaves them at theirs.
TEST_F(StratumBlocksTest, ACleanJobOfTheSameBlockRestartsTheMiningThreads)
{
	notify("a1", '1', true);
	ASSERT_TRUE(log->wait_for("Stratum from pool 0 detected new block"));

	store_shared(fake->thr.work_restart, false);
	notify("a2", '1', true);
	ASSERT_TRUE(log->wait_for("Stratum from pool 0 requested work restart"));
	EXPECT_TRUE(load_shared(fake->thr.work_restart));

	store_shared(fake->thr.work_restart, false);
	notify("a3", '1', false);
	// Lines are handled in turn: once the next one is, so was the job.
	pool_sends("{\"id\": null, \"method\": \"client.show_message\", \"params\": [\"after\"]}");
	ASSERT_TRUE(log->wait_for("Pool 0 message: after"));
	EXPECT_FALSE(load_shared(fake->thr.work_restart));
	EXPECT_EQ(log->count("requested work restart"), 1);
}

} // namespace
} // namespace mainroad
