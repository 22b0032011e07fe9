// Fields that threads share without a lock: the mining threads' reports
// that the watchdog reads, settings the RPC API changes while others read
// them. Every access to such a field goes through these, as a relaxed
// atomic access: no torn values and no reordering by the compiler, and no
// other order is promised. A pointer is the exception: it publishes what it
// points to, so it is stored with release and loaded with acquire order,
// and a reader that sees the pointer sees the text or record it points to
// as its writer left it.
#pragma once

#include <atomic>
#include <type_traits>
#include <sys/time.h>

#include "support/util.h"

template <typename T> inline T load_shared(const T &field)
{
	constexpr auto order =
		std::is_pointer_v<T> ? std::memory_order_acquire : std::memory_order_relaxed;
	return std::atomic_ref<T>(const_cast<T &>(field)).load(order);
}

template <typename T, typename V> inline void store_shared(T &field, V value)
{
	constexpr auto order =
		std::is_pointer_v<T> ? std::memory_order_release : std::memory_order_relaxed;
	std::atomic_ref<T>(field).store(static_cast<T>(value), order);
}

// A time stamp that other threads read without a lock: its two halves are
// stored and loaded one by one, so a reader sees no torn half, though it may
// pair a second with a neighbouring microsecond (the readers compare whole
// seconds only).
inline void store_shared_time(struct timeval &field, const struct timeval &value)
{
	store_shared(field.tv_sec, value.tv_sec);
	store_shared(field.tv_usec, value.tv_usec);
}

inline time_t load_shared_seconds(const struct timeval &field)
{
	return load_shared(field.tv_sec);
}

// Stores the time of day into such a stamp.
inline void stamp_shared_time(struct timeval &field)
{
	struct timeval now;
	qxtime(&now);
	store_shared_time(field, now);
}
