// Shared helpers of the option parser tests: a clean registry per test,
// an error hook that records its messages, and argument vectors.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "opt/opt.h"

inline std::vector<std::string> hook_messages;

inline void record_hook(const char *fmt, ...)
{
	char buf[1024];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	hook_messages.emplace_back(buf);
}

inline void reset_registry()
{
	opt_free_table();
	opt_count = opt_num_short = opt_num_short_arg = opt_num_long = 0;
	opt_argv0 = nullptr;
	hook_messages.clear();
}

// Owns mutable copies of the arguments and a null-terminated vector.
struct arg_vector {
	std::vector<std::string> storage;
	std::vector<char *> argv;
	int argc;

	explicit arg_vector(const std::vector<std::string> &args) : storage(args)
	{
		for (auto &s : storage)
			argv.push_back(s.data());
		argv.push_back(nullptr);
		argc = (int)storage.size();
	}
	std::vector<std::string> remaining() const
	{
		std::vector<std::string> out;
		for (int i = 0; i < argc; i++)
			out.emplace_back(argv[i]);
		EXPECT_EQ(argv[argc], nullptr);
		return out;
	}
};

class OptTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		reset_registry();
	}
	void TearDown() override
	{
		reset_registry();
	}
};
