// Reconnection spacing: which drops count, the waits they earn, when a
// peer counts as down and when a connection that holds forgives it.
#include "support/retry_spacing.h"

#include <gtest/gtest.h>

namespace
{

// One event of a connection's life at a time in ms.
enum event {
	UP,
	DROP,
	STILL_UP
};

struct step {
	event what;
	long long at_ms;
	long long wait_ms; // DROP: the wait it earns
	bool down;         // after the event
	bool held;         // STILL_UP: answered true
};

void run(const char *name, std::initializer_list<step> steps)
{
	struct retry_spacing spacing = {};
	int n = 0;
	for (const step &s : steps) {
		SCOPED_TRACE(std::string(name) + ", step " + std::to_string(n++));
		switch (s.what) {
		case UP:
			retry_came_up(&spacing, s.at_ms);
			break;
		case DROP:
			EXPECT_EQ(retry_dropped(&spacing, s.at_ms), s.wait_ms);
			break;
		case STILL_UP:
			EXPECT_EQ(retry_held(&spacing, s.at_ms), s.held);
			break;
		}
		EXPECT_EQ(retry_down(&spacing), s.down);
	}
}

TEST(RetrySpacing, DropsInARowWaitLongerUpToTheCapAndMakeThePeerDown)
{
	run("a connection that never holds",
	    {{UP, 0, 0, false, false},
	     {DROP, 10, 0, false, false}, // the first retry goes at once
	     {UP, 20, 0, false, false},
	     {DROP, 30, 1000, false, false},
	     {UP, 1030, 0, false, false},
	     {DROP, 1040, 2000, true, false},
	     {UP, 3040, 0, true, false},
	     {DROP, 3050, 4000, true, false},
	     {UP, 7050, 0, true, false},
	     {DROP, 7060, 8000, true, false},
	     {UP, 15060, 0, true, false},
	     {DROP, 15070, 16000, true, false},
	     {UP, 31070, 0, true, false},
	     {DROP, 31080, 30000, true, false}, // capped, not 32 s
	     {UP, 61080, 0, true, false},
	     {DROP, 61090, 30000, true, false}});
}

TEST(RetrySpacing, TheTimeLeftUntilAConnectionHolds)
{
	struct retry_spacing spacing = {};
	EXPECT_EQ(retry_hold_left(&spacing, 5000), 0) << "never up";
	retry_came_up(&spacing, 1000);
	EXPECT_EQ(retry_hold_left(&spacing, 1000), RETRY_HOLD_MS);
	EXPECT_EQ(retry_hold_left(&spacing, 1000 + RETRY_HOLD_MS - 1), 1);
	EXPECT_EQ(retry_hold_left(&spacing, 1000 + RETRY_HOLD_MS), 0);
	retry_dropped(&spacing, 2000);
	EXPECT_EQ(retry_hold_left(&spacing, 2000), 0) << "down, not up";
}

TEST(RetrySpacing, AConnectionThatHoldsForgivesTheDropsBeforeIt)
{
	run("held, then seen still up", {{UP, 0, 0, false, false},
					 {DROP, 1, 0, false, false},
					 {UP, 2, 0, false, false},
					 {DROP, 3, 1000, false, false},
					 {UP, 1003, 0, false, false},
					 {DROP, 1004, 2000, true, false},
					 {UP, 3004, 0, true, false},
					 {STILL_UP, 33003, 0, true, false}, // 1 ms short of holding
					 {STILL_UP, 33004, 0, false, true},
					 {STILL_UP, 40000, 0, false, false}, // forgiven once
					 {DROP, 40001, 0, false, false}});
	run("held, and dropped before anything was seen", {{UP, 0, 0, false, false},
							   {DROP, 1, 0, false, false},
							   {UP, 2, 0, false, false},
							   {DROP, 3, 1000, false, false},
							   {UP, 1003, 0, false, false},
							   {DROP, 31003, 0, false, false}});
	run("a peer never down is not forgiven",
	    {{UP, 0, 0, false, false}, {STILL_UP, 100000, 0, false, false}});
}

} // namespace
