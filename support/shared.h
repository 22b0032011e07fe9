// Fields that threads share without a lock: the mining threads' reports
// that the watchdog reads, settings the RPC API changes while others read
// them. Every access to such a field goes through these, as a relaxed
// atomic access: no torn values and no reordering by the compiler, and no
// other order is promised.
#pragma once

#include <atomic>

template <typename T> inline T load_shared(const T &field)
{
	return std::atomic_ref<T>(const_cast<T &>(field)).load(std::memory_order_relaxed);
}

template <typename T, typename V> inline void store_shared(T &field, V value)
{
	std::atomic_ref<T>(field).store(static_cast<T>(value), std::memory_order_relaxed);
}
