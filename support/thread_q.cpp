// thread_q: a FIFO of pointers between threads, with a frozen state.
#include "support/threads.h"
#include "support/locks.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

// Passes pointers between threads through a circular doubly linked list whose head sits in the
// queue, so linking and unlinking need no end cases. Pushing, popping and freezing hold the
// queue's mutex, and pushes and state changes signal the condition tq_pop waits on. The queue
// allocates and frees its own items, but not the data they point to.
static bool list_empty(const struct tq_link *head)
{
	return head->next == head;
}

static struct tq_item *item_of(struct tq_link *link)
{
	// Steps back from the embedded link to the item around it, so it must not be given the queue's
	// head, which has no item.
	return reinterpret_cast<struct tq_item *>(reinterpret_cast<char *>(link) -
						  offsetof(struct tq_item, link));
}

static void list_unlink(struct tq_link *link)
{
	link->prev->next = link->next;
	link->next->prev = link->prev;
}

static void list_append(struct tq_link *head, struct tq_link *link)
{
	link->prev = head->prev;
	link->next = head;
	head->prev->next = link;
	head->prev = link;
}

struct thread_q *tq_new(void)
{
	struct thread_q *tq = static_cast<struct thread_q *>(calloc(1, sizeof(*tq)));

	if (!tq)
		return nullptr;
	tq->list.next = tq->list.prev = &tq->list;
	pthread_mutex_init(&tq->mutex, nullptr);
	pthread_cond_init(&tq->cond, nullptr);
	return tq;
}

void tq_free(struct thread_q *tq)
{
	if (!tq)
		return;
	// Runs without the mutex, so no other thread may still be using the queue.
	while (!list_empty(&tq->list)) {
		struct tq_link *link = tq->list.next;

		list_unlink(link);
		free(item_of(link));
	}
	pthread_cond_destroy(&tq->cond);
	pthread_mutex_destroy(&tq->mutex);
	memset(tq, 0, sizeof(*tq));
	free(tq);
}

bool tq_push(struct thread_q *tq, void *data)
{
	struct tq_item *item = static_cast<struct tq_item *>(calloc(1, sizeof(*item)));
	bool stored;

	if (!item)
		return false;
	item->data = data;
	mutex_lock(&tq->mutex);
	stored = !tq->frozen;
	if (stored) {
		list_append(&tq->list, &item->link);
	} else {
		// A refused push must still change wake_seq, or the waiter it signals would go back to
		// sleep.
		free(item);
		tq->wake_seq++;
	}
	pthread_cond_signal(&tq->cond);
	mutex_unlock(&tq->mutex);
	return stored;
}

static void unlock_on_cancel(void *mutex)
{
	pthread_mutex_unlock(static_cast<pthread_mutex_t *>(mutex));
}

void *tq_pop(struct thread_q *tq, const struct timespec *abstime)
{
	void *data = nullptr;

	mutex_lock(&tq->mutex);
	// A wake-up that brought neither an item nor a freeze, thaw or refused
	// push is spurious: wait again.
	unsigned int seq = tq->wake_seq;
	// A thread cancelled in the wait holds the mutex again when its handlers run; without this one
	// the queue would stay locked.
	pthread_cleanup_push(unlock_on_cancel, &tq->mutex);
	while (list_empty(&tq->list) && tq->wake_seq == seq) {
		int err = abstime ? pthread_cond_timedwait(&tq->cond, &tq->mutex, abstime)
				  : pthread_cond_wait(&tq->cond, &tq->mutex);
		if (err)
			break;
	}
	// Drops the handler without running it, since the mutex is still needed to take the item.
	pthread_cleanup_pop(0);
	// Looks at the list, not at err, so an item that arrived just as the deadline passed is still
	// delivered.
	if (!list_empty(&tq->list)) {
		struct tq_link *head = tq->list.next;

		list_unlink(head);
		data = item_of(head)->data;
		free(item_of(head));
	}
	mutex_unlock(&tq->mutex);
	return data;
}

static void tq_set_frozen(struct thread_q *tq, bool frozen)
{
	mutex_lock(&tq->mutex);
	tq->frozen = frozen;
	tq->wake_seq++;
	pthread_cond_signal(&tq->cond);
	mutex_unlock(&tq->mutex);
}

void tq_freeze(struct thread_q *tq)
{
	tq_set_frozen(tq, true);
}

void tq_thaw(struct thread_q *tq)
{
	tq_set_frozen(tq, false);
}
