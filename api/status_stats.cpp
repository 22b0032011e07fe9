// The "stats" command: the fetch-wait statistics of every device (with the
// driver's extra fields) and of every pool, with the pools' protocol
// statistics.
#include "api/commands.h"

#include "engine/mining/device.h"
#include "engine/run/globals.h"
#include "engine/mining/mining.h"
#include "engine/pools/pool.h"
#include "support/locks.h"
#include "support/shared.h"

#include <cstdio>

// Numbers devices and pools in one running sequence within a single section, devices first. Every
// record starts with the fields of wait_record; a device's list is then extended with whatever its
// driver supplies, a pool's with its protocol statistics. The counters are read under stats_lock,
// while the driver's function and the printing run after it is released.
static api_field *wait_record(int index, const char *id, const struct wait_stats *wait)
{
	api_field *root = nullptr;
	root = api_add_int(root, "STATS", &index, true);
	root = api_add_string(root, "ID", id, true);
	double elapsed = read_total_secs();
	root = api_add_elapsed(root, "Elapsed", &elapsed, true);
	root = api_add_uint32(root, "Calls", &wait->calls, true);
	root = api_add_timeval(root, "Wait", &wait->total_wait, true);
	root = api_add_timeval(root, "Max", &wait->max_wait, true);
	root = api_add_timeval(root, "Min", &wait->min_wait, true);
	return root;
}

// Links the list extra in at the end of root's list.
static api_field *append_fields(api_field *root, api_field *extra)
{
	// Either list may be empty, in which case the other is the whole result; the links below need
	// both heads.
	if (!extra)
		return root;
	if (!root)
		return extra;
	// The lists are rings: the head's prev is the last field. Joining A-B and X-Y gives A-B-X-Y
	// with Y.next = A and A.prev = Y. Both ends are saved first, because the relinking overwrites
	// the prev pointers they are found through.
	api_field *root_last = root->prev;
	api_field *extra_last = extra->prev;
	root_last->next = extra;
	extra->prev = root_last;
	extra_last->next = root;
	root->prev = extra_last;
	return root;
}

// Adds to the list in root and returns its head. st points at live counters, so the caller must
// hold stats_lock during the call.
static api_field *pool_stats_fields(api_field *root, const struct pool_stats *st)
{
	root = api_add_uint32(root, "Pool Calls", &st->calls, true);
	root = api_add_uint32(root, "Pool Attempts", &st->attempts, true);
	root = api_add_timeval(root, "Pool Wait", &st->total_wait, true);
	root = api_add_timeval(root, "Pool Max", &st->max_wait, true);
	root = api_add_timeval(root, "Pool Min", &st->min_wait, true);
	root = api_add_double(root, "Pool Av", &st->wait_avg, true);
	root = api_add_bool(root, "Work Had Roll Time", &st->had_roll_time, true);
	root = api_add_bool(root, "Work Can Roll", &st->can_roll, true);
	root = api_add_bool(root, "Work Had Expire", &st->had_expire, true);
	root = api_add_uint32(root, "Work Roll Time", &st->roll_time, true);
	root = api_add_diff(root, "Work Diff", &st->last_diff, true);
	root = api_add_diff(root, "Min Diff", &st->min_diff, true);
	root = api_add_diff(root, "Max Diff", &st->max_diff, true);
	root = api_add_uint32(root, "Min Diff Count", &st->min_diff_count, true);
	root = api_add_uint32(root, "Max Diff Count", &st->max_diff_count, true);
	root = api_add_uint64(root, "Times Sent", &st->times_sent, true);
	root = api_add_uint64(root, "Bytes Sent", &st->bytes_sent, true);
	root = api_add_uint64(root, "Times Recv", &st->times_received, true);
	root = api_add_uint64(root, "Bytes Recv", &st->bytes_received, true);
	root = api_add_uint64(root, "Net Bytes Sent", &st->net_bytes_sent, true);
	root = api_add_uint64(root, "Net Bytes Recv", &st->net_bytes_received, true);
	return root;
}

void minerstats(api_reply *reply, char *, bool isjson, char)
{
	message(reply, 70, 0, nullptr, isjson);
	bool io_open = open_section(reply, "STATS", isjson, false);
	// Counts printed records across both loops, so with two devices the first pool gets STATS 2.
	// It also tells print_data whether a record came before.
	int index = 0;
	// One buffer serves all records in turn, which is why wait_record adds the ID with true.
	char id[64];

	for (int i = 0; i < total_devices; i++) {
		struct qxpu_info *qxpu = get_devices(i);
		if (!qxpu || !qxpu->drv)
			continue;
		snprintf(id, sizeof(id), "%s%d", qxpu->drv->name, qxpu->device_id);
		api_field *root;
		{
			mutex_guard counters(&stats_lock);
			root = wait_record(index, id, &qxpu->fetch_wait);
		}
		// The hook is optional. It is called outside the guard's block, so a driver that takes
		// stats_lock itself would not block on this thread.
		if (qxpu->drv->get_extra_fields)
			root = append_fields(root, qxpu->drv->get_extra_fields(qxpu));
		print_data(root, reply, isjson, isjson && index > 0);
		index++;
	}

	int count = pool_count();
	struct pool **slots = pool_slots();
	for (int i = 0; i < count; i++) {
		struct pool *pool = slots[i];
		if (!pool || load_shared(pool->removed))
			continue;
		// The name uses the slot number, not the record index: with two devices and slot 0
		// removed, the pool in slot 1 is "POOL1" in record STATS 2.
		snprintf(id, sizeof(id), "POOL%d", i);
		// A pool's statistics change under stats_lock: they are copied
		// now, not read when the record is printed.
		api_field *root;
		{
			mutex_guard counters(&stats_lock);
			root = wait_record(index, id, &pool->fetch_wait);
			root = pool_stats_fields(root, &pool->stats);
		}
		print_data(root, reply, isjson, isjson && index > 0);
		index++;
	}
	reply->close |= io_open;
}
