// The launcher: preloads the emulator (after any sanitizer runtime it
// needs), passes the configuration and returns the command's status.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace
{

// Both paths come from compile-time macros, so the launcher is taken from the source tree and the
// library from this build, whatever directory the test starts in.
const std::string kRun = std::string(QX_SOURCE_DIR) + "/emu/run";
const std::string kLib = std::string(QX_BINARY_DIR) + "/emu/libqxemu.so";

// A status of -1 means that popen failed or that the command line did not exit normally; any other
// value is its exit code.
struct Result {
	int status;
	std::string out;
};

// Runs a shell command line with sanitizer leak checks off (the shell is
// not ours) and a time limit; returns its exit status and output.
Result shell(const std::string &line)
{
	// Joining stderr to stdout is what lets a test look for the launcher's error text in `out`. A
	// command cut off by the time limit reports 124, so a hang fails the status check.
	std::string full = "ASAN_OPTIONS=detect_leaks=0 timeout 60 " + line + " 2>&1";
	Result r{-1, ""};
	FILE *p = popen(full.c_str(), "r");
	if (!p)
		return r;
	char buf[512];
	while (fgets(buf, sizeof buf, p))
		r.out += buf;
	// pclose gives a wait status, not an exit code: on Linux "exit 7" arrives as 7 * 256 = 1792
	// and WEXITSTATUS turns it back into 7.
	int st = pclose(p);
	r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
	return r;
}

class Launcher : public ::testing::Test
{
protected:
	void SetUp() override
	{
		if (access(kLib.c_str(), R_OK) != 0)
			GTEST_SKIP() << "libqxemu.so not built: " << kLib;
	}
};

TEST_F(Launcher, PreloadsTheLibraryAndPassesTheConfiguration)
{
	// The single quotes keep the outer shell from expanding the two variables, so the inner shell
	// prints what the launcher set. The bar separates the values.
	Result r = shell(
		kRun + " -l " + kLib +
		R"( -c '{"bridges": []}' -- /bin/sh -c 'printf "%s|%s" "$LD_PRELOAD" "$QX_EMU_CONFIG"')");
	ASSERT_EQ(r.status, 0) << r.out;
	size_t bar = r.out.find('|');
	ASSERT_NE(bar, std::string::npos) << r.out;
	std::string preload = r.out.substr(0, bar);
	EXPECT_EQ(r.out.substr(bar + 1), R"({"bridges": []})");
	// Without this check a shorter preload would make the subtraction below wrap, and substr would
	// throw.
	ASSERT_GE(preload.size(), kLib.size());
	EXPECT_EQ(preload.substr(preload.size() - kLib.size()), kLib)
		<< "the emulator comes after the runtimes";
#if defined(__SANITIZE_ADDRESS__)
	EXPECT_NE(preload.find("libasan"), std::string::npos) << preload;
	EXPECT_LT(preload.find("libasan"), preload.find(kLib));
#elif defined(__SANITIZE_THREAD__)
	EXPECT_NE(preload.find("libtsan"), std::string::npos) << preload;
	EXPECT_LT(preload.find("libtsan"), preload.find(kLib));
#else
	EXPECT_EQ(preload, kLib);
#endif
}

TEST_F(Launcher, FindsTheLibraryThroughTheBuildDirectory)
{
	// Unsetting QX_EMU_LIB keeps a value inherited from the caller from deciding the result, which
	// leaves QX_BUILD to lead to the library.
	Result r = shell("env -u QX_EMU_LIB QX_BUILD=" + std::string(QX_BINARY_DIR) + " " + kRun +
			 R"( -- /bin/sh -c 'printf "%s" "$LD_PRELOAD"')");
	ASSERT_EQ(r.status, 0) << r.out;
	EXPECT_NE(r.out.find(kLib), std::string::npos) << r.out;
}

TEST_F(Launcher, ReturnsTheCommandsStatusAndRefusesAMissingLibrary)
{
	EXPECT_EQ(shell(kRun + " -l " + kLib + " -- /bin/sh -c 'exit 7'").status, 7);
	Result missing = shell(kRun + " -l /nonexistent/libqxemu.so -- /bin/true");
	EXPECT_EQ(missing.status, 2);
	EXPECT_NE(missing.out.find("not found"), std::string::npos) << missing.out;
	EXPECT_EQ(shell(kRun).status, 2) << "no command";
}

} // namespace
