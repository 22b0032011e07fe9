// Share log: one comma-separated line per share outcome, appended to the
// stream that "--sharelog" opened and flushed at once.
#include "engine/mining/sharelog.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "engine/mining/device.h"
#include "engine/run/globals.h"
#include "engine/mining/mining.h"
#include "engine/pools/pool.h"
#include "engine/work/work.h"
#include "support/locks.h"
#include "support/logging.h"
#include "support/threads.h"
#include "support/util.h"

enum {
	SHARELOG_LINE_MAX = 1024
};

// Formats the line into buf; a line too long for buf is cut but keeps its
// line break. Answers the length, or -1 when formatting failed.
static int format_sharelog_line(char *buf, size_t bufsiz, const char *disposition,
				const struct work *work)
{
	struct thr_info *thr = get_thread(work->thr_id);
	struct qxpu_info *qxpu = thr->qxpu;
	char *target = bin2hex(work->target, sizeof(work->target));
	char *hash = bin2hex(work->hash, sizeof(work->hash));
	char *data = bin2hex(work->data, sizeof(work->data));

	int len = snprintf(buf, bufsiz, "%lu,%s,%s,%s,%s%u,%u,%s,%s\n",
			   (unsigned long)work->work_found_tv.tv_sec, disposition, target,
			   text_or_empty(work->pool->rpc_url), qxpu->drv->name,
			   (unsigned int)qxpu->device_id, (unsigned int)work->thr_id, hash, data);
	free(target);
	free(hash);
	free(data);
	if (len < 0)
		return -1;
	if ((size_t)len >= bufsiz) {
		len = (int)bufsiz - 1;
		buf[len - 1] = '\n';
	}
	return len;
}

void sharelog(const char *disposition, const struct work *work)
{
	if (!sharelog_file)
		return;

	char line[SHARELOG_LINE_MAX];
	int len = format_sharelog_line(line, sizeof(line), disposition, work);
	if (len < 0) {
		applog(LOG_LEVEL_ERROR, "sharelog printf error");
		return;
	}

	mutex_lock(&sharelog_lock);
	size_t written = fwrite(line, 1, (size_t)len, sharelog_file);
	fflush(sharelog_file);
	mutex_unlock(&sharelog_lock);

	if (written != (size_t)len)
		applog(LOG_LEVEL_ERROR, "sharelog fwrite error");
}
