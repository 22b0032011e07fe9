// Fuzz target: a pool's answer to a share. The first byte picks the pool:
// "s" a stratum pool, whose answer line is matched to a share awaiting it
// by its id; "g" a getwork pool and "t" a template pool, whose reply to
// the submission (header block, a NUL, the body) is decoded as the share
// submission decodes it. The verdict goes to the share accounting of a
// fuzz device: exactly one share is counted accepted or rejected, as the
// pool's protocol reads the result, and it leaves one share-log line whose
// disposition (with the reason, cleaned) cannot add a field.
#include "engine/mining/device.h"
#include "engine/mining/shares.h"
#include "engine/run/globals.h"
#include "engine/work/work.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_pool.h"
#include "fuzz/fuzz_reply.h"
#include "engine/pools/pool.h"
#include "pool/http/http_reply.h"
#include "pool/stratum/stratum_answers.h"
#include "pool/stratum/stratum_threads.h"
#include "support/locks.h"
#include "support/logging.h"
#include "support/threads.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <jansson.h>
#include <string>
#include <unistd.h>

static struct pool *stratum_pool, *getwork_pool, *template_pool;
static struct device_drv drv;
static struct qxpu_info dev;
static struct thr_info thr;
static struct thr_info *thr_table[1] = {&thr};

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	stratum_pool = fuzz_pool("stratum+tcp://pool.example:3333", true);
	getwork_pool = fuzz_pool("http://pool.example:8332", false);
	template_pool = fuzz_pool("http://pool.example:8333", false);
	template_pool->has_gbt = true;
	drv.name = "FZ";
	drv.driver_name = "fuzz";
	dev.drv = &drv;
	thr.qxpu = &dev;
	mining_thr = thr_table;
	mining_threads = 1;
	sharelog_file = tmpfile();
	if (!sharelog_file)
		abort();
	opt_debug = true;
	opt_log_output = true;
	return 0;
}

static struct work *share_of(struct pool *pool)
{
	struct work *work = make_work();
	work->pool = pool;
	work->stratum = pool->has_stratum;
	work->gbt = pool->has_gbt;
	work->thr_id = 0;
	work->work_diff = 1;
	work->share_diff = 1;
	return work;
}

// The stratum receive thread's path: an answer with an id whose share
// awaits it.
static void stratum_answer(const std::string &line)
{
	json_error_t jerr;
	json_t *val = json_loads(line.c_str(), 0, &jerr);
	// Only an id the receive thread takes can name a share awaiting it.
	int id = 0;
	if (!answer_id(json_object_get(val, "id"), &id)) {
		json_decref(val);
		return;
	}
	struct stratum_share *sshare =
		static_cast<struct stratum_share *>(calloc(1, sizeof(*sshare)));
	sshare->work = share_of(stratum_pool);
	sshare->id = id;
	mutex_lock(&sshare_lock);
	HASH_ADD_INT(stratum_shares, id, sshare);
	stratum_pool->pending_shares++;
	mutex_unlock(&sshare_lock);
	json_t *res = json_object_get(val, "result"), *err = json_object_get(val, "error");
	if (!stratum_share_answer(stratum_pool, sshare->id, val, res, err))
		abort(); // the share awaiting that id is this pool's
	json_decref(val);
}

// The HTTP submission's path: a reply whose envelope reports success.
static void http_answer(struct pool *pool, const std::string &text)
{
	fuzz_reply reply = split_reply(text);
	struct reply_headers hi = {};
	read_headers(reply.block, &hi);
	int rolltime = 0;
	json_t *val = take_reply(pool, false, &hi, reply.body.c_str(), &rolltime);
	release_reply_headers(&hi);
	if (!val)
		return;
	struct work *work = share_of(pool);
	share_result(val, json_object_get(val, "result"), json_object_get(val, "error"), work,
		     "SHARE", false, "");
	free_work(work);
	json_decref(val);
}

// What the share log holds; the next input starts it afresh.
static std::string share_log(void)
{
	fflush(sharelog_file);
	rewind(sharelog_file);
	std::string text;
	char buf[2048];
	while (fgets(buf, sizeof(buf), sharelog_file))
		text += buf;
	return text;
}

// One line of eight fields, its disposition the verdict.
static void check_log(bool accepted)
{
	std::string line = share_log();
	size_t commas = 0;
	for (char c : line)
		commas += c == ',';
	size_t first = line.find(',') + 1;
	std::string disposition = line.substr(first, line.find(',', first) - first);
	if (line.find('\n') != line.size() - 1 || commas != 7 ||
	    (accepted ? disposition != "accept" : disposition.compare(0, 6, "reject") != 0))
		abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0)
		return 0;
	std::string rest = input_text(data + 1, size - 1);
	if (ftruncate(fileno(sharelog_file), 0) != 0)
		abort();
	rewind(sharelog_file);
	int accepted = total_accepted, rejected = total_rejected;

	if (data[0] == 's')
		stratum_answer(rest);
	else if (data[0] == 'g')
		http_answer(getwork_pool, rest);
	else if (data[0] == 't')
		http_answer(template_pool, rest);
	else
		return 0;

	int more_accepted = total_accepted - accepted, more_rejected = total_rejected - rejected;
	if (more_accepted + more_rejected == 0) {
		if (!share_log().empty())
			abort();
		return 0;
	}
	if (more_accepted + more_rejected != 1)
		abort();
	check_log(more_accepted == 1);
	return 0;
}
