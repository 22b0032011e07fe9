// Stand-ins for the pool transports that the main road hands work and shares
// to: nothing is sent anywhere yet. The HTTP submission thread drops its share,
// the handle ring lends handle-less entries, every getwork request fails.
#include "pool/submit.h"

#include <pthread.h>
#include <stdlib.h>

#include "pool/pool.h"
#include "engine/work/work.h"
#include "support/logging.h"
#include "support/threads.h"

void *submit_work_thread(void *userdata)
{
	struct work *work = (struct work *)userdata;

	pthread_detach(pthread_self());
	RenameThread("submit_work");
	applog(LOG_LEVEL_DEBUG, "Creating extra submit work thread");
	applog(LOG_LEVEL_DEBUG, "Pool %d share dropped: HTTP submission is not available",
	       work->pool ? work->pool->pool_no : -1);
	free_work(work);
	return NULL;
}

struct curl_entry *pop_curl_entry(struct pool *pool)
{
	(void)pool;
	struct curl_entry *ce = (struct curl_entry *)calloc(1, sizeof(*ce));
	if (!ce)
		quit(1, "Failed to calloc curl_entry");
	return ce;
}

void push_curl_entry(struct curl_entry *ce, struct pool *pool)
{
	(void)pool;
	free(ce);
}

json_t *json_rpc_call(CURL *curl, const char *url, const char *userpass, const char *rpc_req,
		      bool probe, bool longpoll, int *rolltime, struct pool *pool, bool share)
{
	(void)curl, (void)url, (void)userpass, (void)rpc_req, (void)probe, (void)longpoll;
	(void)rolltime, (void)pool, (void)share;
	return NULL;
}

bool work_decode(struct pool *pool, struct work *work, json_t *val)
{
	(void)pool, (void)work, (void)val;
	return false;
}

void gen_gbt_work(struct pool *pool, struct work *work)
{
	(void)work;
	quit(1, "Pool %d: block template work is not available in this build", pool->pool_no);
}
