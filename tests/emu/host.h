// A minimal host for the emulator tests: opens a bridge through the
// hidapi calls, sends command reports, builds chip streams and moves them
// over the SPI bus in pieces, and reads the emulator's trace back.
#pragma once
#include <hidapi/hidapi.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace emutest
{

using Report = std::array<uint8_t, 64>;

// Applies an emulator configuration and gives each test its own trace
// file; the directory is removed afterwards.
class Session
{
public:
	// `json` is an object without the "trace" key; it is added here.
	explicit Session(const std::string &json = "{}");
	~Session();
	const std::string &trace_path() const
	{
		return trace_;
	}
	// The trace lines whose "ev" is `ev` (all lines when empty), as JSON texts.
	std::vector<std::string> lines(const std::string &ev = "") const;

private:
	std::string dir_, trace_;
};

// Integer field of a trace line (-1 when absent).
long long field(const std::string &line, const char *key);
// Array-of-integers field of a trace line.
std::vector<uint32_t> words_field(const std::string &line, const char *key);

class Host
{
public:
	explicit Host(const wchar_t *serial = nullptr);
	~Host();
	hid_device *dev() const
	{
		return dev_;
	}
	bool ok() const
	{
		return dev_ != nullptr;
	}

	// Writes the command behind report ID 0 and reads the response; the
	// response is all 0xEE when the write or the read did not deliver.
	Report exchange(const Report &cmd);
	static Report command(uint8_t code,
			      std::initializer_list<std::pair<int, uint8_t>> bytes = {});

	void set_spi(uint32_t bit_rate, uint16_t idle, uint16_t active, uint16_t bytes,
		     uint8_t mode);
	// GP0 and GP6 outputs at 1, GP4 chip select, every other pin a GPIO input.
	void wire_stick_pins();
	// The pins wired, then the bus reset that brings the chain's parser
	// into step after power-up, as the miner opens the stick.
	void power_on();
	void set_gp5_output(bool output_high);
	int read_gp5();

	// Clocks the stream through in pieces of at most 60 bytes, resending a
	// piece the bridge answered busy or while the engine reports an
	// unfinished transaction.
	std::vector<uint8_t> transfer(const std::vector<uint8_t> &mosi, size_t piece = 60);
	// Sixteen bytes with GP5 driven high: resets the chain's parser.
	void bus_reset();

	// Chip 0 powered on and brought up, as detection leaves it.
	void bring_up_chip();
	// Writes `job` to chip 0; returns the reply that came back meanwhile.
	std::vector<uint32_t> send_job(const std::vector<uint32_t> &job);
	// Reads chip 0's reply without writing a job: seventeen words are not one.
	std::vector<uint32_t> peek();

private:
	hid_device *dev_;
};

// Chip stream builder.
class Stream
{
public:
	Stream &brk();
	Stream &fasync(int n);
	Stream &write(uint16_t addr, const std::vector<uint32_t> &words);
	Stream &raw(std::initializer_list<uint8_t> bytes);
	// The writes that bring the addressed chip up (detection's, without its job).
	Stream &bring_up();
	const std::vector<uint8_t> &bytes() const
	{
		return bytes_;
	}
	size_t size() const
	{
		return bytes_.size();
	}

private:
	std::vector<uint8_t> bytes_;
};

// Seventeen little-endian reply words from `miso` at byte offset `at`.
std::vector<uint32_t> reply_words(const std::vector<uint8_t> &miso, size_t at);

struct Write {
	uint16_t addr;
	std::vector<uint32_t> words;
};

extern const std::vector<uint32_t> kOsc54, kEnaconf, kDisconf;
std::vector<uint32_t> block_1000();
// The detection job of the miner's chip detection.
std::vector<uint32_t> detection_job();
// The register writes of the miner's chip detection, in its order: those
// that bring a chip up, then the detection job.
std::vector<Write> detection_writes();

// The job of the built-in benchmark block (midstate, ms3, m7, ntime, nbits).
std::vector<uint32_t> benchmark_job();
constexpr uint32_t kBenchmarkNonce = 0xef8b187d;

} // namespace emutest
