// Test host for the emulated stick (see host.h).
#include "tests/emu/host.h"

#include <gtest/gtest.h>
#include <jansson.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "emu/emulator.h"
#include "emu/job.h"

namespace emutest
{

// Configures the emulator from `json` with the trace sent to a private directory. The gtest
// failures here are non-fatal, so after bad JSON the constructor goes on with "{}" and the test is
// still marked as failed.
Session::Session(const std::string &json)
{
	char tmpl[] = "/tmp/qxemu-test-XXXXXX";
	const char *made = mkdtemp(tmpl);
	if (!made)
		ADD_FAILURE() << "mkdtemp failed";
	dir_ = made ? made : "/tmp";
	trace_ = dir_ + "/trace.jsonl";
	json_error_t err;
	json_t *root = json_loads(json.c_str(), 0, &err);
	if (!root)
		ADD_FAILURE() << "bad test config: " << err.text;
	// Replaces any "trace" key in the test's own JSON. json_object_set_new takes over the new
	// string, so only root is released below.
	if (root)
		json_object_set_new(root, "trace", json_string(trace_.c_str()));
	char *text = root ? json_dumps(root, JSON_COMPACT) : nullptr;
	std::string error;
	if (!qxemu::configure(text ? text : "{}", &error))
		ADD_FAILURE() << "configure: " << error;
	// json_dumps returns allocated memory that the caller frees. Both free and json_decref accept
	// null, which covers the failed parse.
	free(text);
	json_decref(root);
}

// An empty configuration restores the defaults, which have no trace, before the file is removed;
// rmdir needs the directory to be empty. Tests declare the Session before the Host, so the device
// is closed before this runs.
Session::~Session()
{
	qxemu::configure("");
	unlink(trace_.c_str());
	rmdir(dir_.c_str());
}

// Reads the file anew on each call, so it gives the events up to now, and counts taken before and
// after an action can be compared. An empty `ev` selects every line. The lines come back as text,
// for field() and words_field() to parse.
std::vector<std::string> Session::lines(const std::string &ev) const
{
	std::vector<std::string> out;
	std::ifstream in(trace_);
	std::string line;
	while (std::getline(in, line)) {
		json_error_t err;
		json_t *obj = json_loads(line.c_str(), 0, &err);
		if (!obj) {
			ADD_FAILURE() << "trace line is not JSON: " << line;
			continue;
		}
		const char *kind = json_string_value(json_object_get(obj, "ev"));
		if (ev.empty() || (kind && ev == kind))
			out.push_back(line);
		json_decref(obj);
	}
	return out;
}

// Gives integers as they are and true or false as 1 or 0. A missing key, another type or an
// unreadable line gives -1, so a test for 0 isn't met by a missing flag.
long long field(const std::string &line, const char *key)
{
	json_error_t err;
	json_t *obj = json_loads(line.c_str(), 0, &err);
	json_t *v = obj ? json_object_get(obj, key) : nullptr;
	long long n = json_is_integer(v) ? json_integer_value(v)
		      : json_is_true(v)  ? 1
		      : json_is_false(v) ? 0
					 : -1;
	// The value looked up belongs to obj, so obj is released only after n has been read.
	json_decref(obj);
	return n;
}

std::vector<uint32_t> words_field(const std::string &line, const char *key)
{
	std::vector<uint32_t> out;
	json_error_t err;
	json_t *obj = json_loads(line.c_str(), 0, &err);
	json_t *list = obj ? json_object_get(obj, key) : nullptr;
	size_t i;
	json_t *item;
	// A missing key leaves `list` null, which jansson treats as an array of size 0, so the result
	// is empty. Its integers are 64 bits wide, so words up to 0xFFFFFFFF survive until the cast.
	json_array_foreach(list, i, item)
		out.push_back(static_cast<uint32_t>(json_integer_value(item)));
	json_decref(obj);
	return out;
}

Host::Host(const wchar_t *serial) : dev_(hid_open(0x04D8, 0x00DE, serial))
{
}

Host::~Host()
{
	if (dev_)
		hid_close(dev_);
}

// Offsets are those of the 64-byte report without the report ID: `code` is byte 0 and transfer
// data begins at byte 4. Bytes not named stay zero.
Report Host::command(uint8_t code, std::initializer_list<std::pair<int, uint8_t>> bytes)
{
	Report r{};
	r[0] = code;
	for (auto [at, value] : bytes)
		r[at] = value;
	return r;
}

// Sends one command and returns its response. If either call fails the result is all 0xEE, and its
// status byte is then neither 0 (success) nor 0xF8 (busy), so the callers' checks fail instead of
// reading old data.
Report Host::exchange(const Report &cmd)
{
	Report resp;
	resp.fill(0xEE);
	unsigned char out[65] = {0};
	// hidapi expects the report ID, here 0, in front, so the command moves up by one byte.
	std::copy(cmd.begin(), cmd.end(), out + 1);
	if (hid_write(dev_, out, sizeof out) != 65)
		return resp;
	if (hid_read(dev_, resp.data(), resp.size()) != 64)
		resp.fill(0xEE);
	return resp;
}

// Multi-byte values go low byte first: 200000 is 0x00030D40 and becomes 40 0D 03 00 in bytes 4 to
// 7. Bytes 12 to 17 stay zero.
void Host::set_spi(uint32_t bit_rate, uint16_t idle, uint16_t active, uint16_t bytes, uint8_t mode)
{
	Report c = command(0x40);
	for (int i = 0; i < 4; i++)
		c[4 + i] = static_cast<uint8_t>(bit_rate >> (8 * i));
	c[8] = static_cast<uint8_t>(idle);
	c[9] = static_cast<uint8_t>(idle >> 8);
	c[10] = static_cast<uint8_t>(active);
	c[11] = static_cast<uint8_t>(active >> 8);
	c[18] = static_cast<uint8_t>(bytes);
	c[19] = static_cast<uint8_t>(bytes >> 8);
	c[20] = mode;
	Report r = exchange(c);
	EXPECT_EQ(r[1], 0) << "set SPI settings";
}

void Host::wire_stick_pins()
{
	Report c = command(0x21);
	// Pin functions are listed one byte per pin from byte 4 on. A 0 in the direction mask means
	// output, so ~0x51 is 0xAE and leaves GP5 (bit 5) an input.
	c[4 + 4] = 1;                        // GP4: chip select
	c[13] = 0x41;                        // GP0, GP6 high
	c[15] = static_cast<uint8_t>(~0x51); // GP0, GP4, GP6 outputs
	c[16] = 1;
	EXPECT_EQ(exchange(c)[1], 0) << "set chip settings";
}

// The pins come first: the reset changes the settings made here and its transfers need the chip
// select on GP4.
void Host::power_on()
{
	wire_stick_pins();
	bus_reset();
}

void Host::set_gp5_output(bool output_high)
{
	// Reads the current settings and sends them back with only GP5 changed, so the other pins keep
	// their function. Bytes 1 to 3 hold the reply's status and are cleared for the command.
	Report r = exchange(command(0x20));
	Report c = r;
	c[0] = 0x21;
	c[1] = c[2] = c[3] = 0;
	if (output_high) {
		c[13] |= 0x20;
		c[15] &= static_cast<uint8_t>(~0x20);
	} else {
		// False doesn't drive the pin low; it turns GP5 back into an input.
		c[15] |= 0x20;
	}
	EXPECT_EQ(exchange(c)[1], 0);
}

int Host::read_gp5()
{
	Report r = exchange(command(0x31));
	EXPECT_EQ(r[1], 0);
	return r[4] >> 5 & 1;
}

// Sends `mosi` in pieces and returns what came back, byte for byte in the same order. `piece` must
// be 1 to 60, since four of a report's 64 bytes are header. Each piece sets its own length first:
// 130 bytes at 60 go as 60, 60 and 10. The last length stays in the bridge's settings, so a test
// that then sends commands of its own calls set_spi again.
std::vector<uint8_t> Host::transfer(const std::vector<uint8_t> &mosi, size_t piece)
{
	std::vector<uint8_t> miso;
	Report settings = exchange(command(0x41));
	for (size_t at = 0; at < mosi.size(); at += piece) {
		size_t len = std::min<size_t>(piece, mosi.size() - at);
		Report s = settings;
		s[0] = 0x40;
		s[1] = 0;
		s[18] = static_cast<uint8_t>(len);
		s[19] = 0;
		EXPECT_EQ(exchange(s)[1], 0);
		Report c = command(0x42, {{1, static_cast<uint8_t>(len)}});
		std::copy(mosi.begin() + static_cast<long>(at),
			  mosi.begin() + static_cast<long>(at + len), c.begin() + 4);
		Report r = exchange(c);
		for (int tries = 0; r[1] == 0xF8 && tries < 100; tries++)
			r = exchange(c); // busy: the bridge took nothing, send it again
		// An engine status of 0x20 or 0x30 isn't the final answer, which is 0x10, so the same
		// command is repeated to fetch it. The limit on tries turns an endless wait into a failed
		// check.
		for (int tries = 0; r[1] == 0 && (r[3] & ~0x10) == 0x20 && tries < 10; tries++)
			r = exchange(c);
		EXPECT_EQ(r[1], 0) << "transfer status";
		EXPECT_EQ(r[3], 0x10) << "engine status";
		EXPECT_EQ(r[2], len) << "bytes received";
		// The limit of 60 matters after a failed exchange, where byte 2 is 0xEE, or 238, and would
		// reach past the end of the report.
		miso.insert(miso.end(), r.begin() + 4, r.begin() + 4 + std::min<size_t>(r[2], 60));
	}
	return miso;
}

// GP5 has to be high for all 16 bytes and is released afterwards. Each byte is a transfer of its
// own, so a reset uses up 16 events of any fault that counts transfers.
void Host::bus_reset()
{
	set_gp5_output(true);
	for (int i = 0; i < 16; i++)
		transfer({0x81});
	set_gp5_output(false);
}

// No fasync bytes follow the break, so this reaches position 0 only. It sends no job, so the first
// send_job is the chip's first job write.
void Host::bring_up_chip()
{
	power_on();
	transfer(Stream().brk().bring_up().bytes());
}

std::vector<uint32_t> Host::send_job(const std::vector<uint32_t> &job)
{
	// The reply words start at 4, after the break byte and three header bytes. They are clocked
	// out while the job goes in.
	return reply_words(transfer(Stream().brk().write(0x3000, job).bytes()), 4);
}

// The chip answers only while words are being sent, so looking costs a job write too, here of 17
// zero words.
std::vector<uint32_t> Host::peek()
{
	return send_job(std::vector<uint32_t>(17, 0));
}

// Stream methods only collect bytes and return the stream for chaining. Nothing reaches the chip
// until the bytes are passed to Host::transfer.
Stream &Stream::brk()
{
	bytes_.push_back(0x04);
	return *this;
}

Stream &Stream::fasync(int n)
{
	bytes_.insert(bytes_.end(), static_cast<size_t>(n), 0x05);
	return *this;
}

// Mirrors the bits of a byte: 0x01 becomes 0x80 and 0x06 becomes 0x60.
static uint8_t reversed(uint8_t b)
{
	uint8_t r = 0;
	for (int i = 0; i < 8; i++)
		if (b >> i & 1)
			r = static_cast<uint8_t>(r | 0x80 >> i);
	return r;
}

Stream &Stream::write(uint16_t addr, const std::vector<uint32_t> &words)
{
	// The low five bits hold the word count less one, so 2 words give 0xE1 and 17 give 0xF0.
	// `words` must hold 1 to 32 entries: an empty list would wrap the count and more would run
	// into the upper bits.
	bytes_.push_back(static_cast<uint8_t>(0xE0 | (words.size() - 1)));
	// The address goes high byte first but the words low byte first, each byte with its bits
	// mirrored: the word 0x00000001 is sent as 80 00 00 00.
	bytes_.push_back(static_cast<uint8_t>(addr >> 8));
	bytes_.push_back(static_cast<uint8_t>(addr));
	for (uint32_t w : words)
		for (int b = 0; b < 4; b++)
			bytes_.push_back(reversed(static_cast<uint8_t>(w >> (8 * b))));
	return *this;
}

// Appends bytes exactly as given, without a header or mirrored bits.
Stream &Stream::raw(std::initializer_list<uint8_t> bytes)
{
	bytes_.insert(bytes_.end(), bytes);
	return *this;
}

// Collects up to 17 words starting at byte `at` and drops an incomplete last one, so a short reply
// shows in the size. Unlike Stream::write it doesn't mirror the bits, so an echoed word reads back
// with each byte mirrored; 0 and 0xFFFFFFFF look the same either way.
std::vector<uint32_t> reply_words(const std::vector<uint8_t> &miso, size_t at)
{
	std::vector<uint32_t> words;
	for (size_t i = 0; i < 17 && at + 4 * i + 3 < miso.size(); i++) {
		size_t p = at + 4 * i;
		// The top byte is made unsigned before the shift, because shifting an int by 24 could
		// reach its sign bit.
		words.push_back(miso[p] | miso[p + 1] << 8 | miso[p + 2] << 16 |
				static_cast<uint32_t>(miso[p + 3]) << 24);
	}
	return words;
}

// The low word comes first: 32 one bits and then 22 more make 54.
const std::vector<uint32_t> kOsc54 = {0xFFFFFFFF, 0x003FFFFF};
const std::vector<uint32_t> kEnaconf = {0xe3596ac1}, kDisconf = {0};

// Laid out like the second SHA-256 block of an 80-byte block header: word 4 begins the padding
// with a single one bit, and word 15 is the message length, 0x280 or 640 bits.
std::vector<uint32_t> block_1000()
{
	std::vector<uint32_t> w(16, 0);
	w[3] = 0xFFFFFFFF;
	w[4] = 0x80000000;
	w[15] = 0x280;
	return w;
}

std::vector<uint32_t> detection_job()
{
	static const uint8_t midstate[32] = {0x8e, 0x2d, 0xe7, 0xb0, 0x62, 0xb8, 0xc5, 0x1d,
					     0xa6, 0xc4, 0xe7, 0xe9, 0xf5, 0xf1, 0x50, 0x30,
					     0x7e, 0x6b, 0x1a, 0x8a, 0xe8, 0x84, 0xc3, 0x7e,
					     0xfc, 0xc3, 0xc1, 0x42, 0xa1, 0x58, 0xd1, 0x8e};
	qxemu::ChipJob job{};
	// Packs the bytes low byte first, so 8e 2d e7 b0 becomes 0xb0e72d8e.
	for (int i = 0; i < 8; i++)
		job.midstate[i] = midstate[4 * i] | midstate[4 * i + 1] << 8 |
				  midstate[4 * i + 2] << 16 |
				  static_cast<uint32_t>(midstate[4 * i + 3]) << 24;
	job.m7 = 0x8a0bb7b7;
	job.ntime = 0x33af304f;
	job.nbits = 0x0b290c1a;
	// Called once the other fields are set and before job_to_words copies the job out.
	qxemu::job_fill_ms3(job);
	std::vector<uint32_t> words(qxemu::kJobWords);
	qxemu::job_to_words(job, words.data());
	return words;
}

// The register writes of the miner's chip detection, in its order: those
// that bring a chip up, then the detection job.
std::vector<Write> detection_writes()
{
	// The job must stay the last entry, because bring_up() and the bring-up tests drop it with
	// pop_back. Register r is at 0x7000 + 32 * r, so register 4 is at 0x7080 and 7 at 0x70E0; only
	// 6 and 4 are enabled.
	std::vector<Write> w = {{0x6000, kOsc54}};
	for (int r : {7, 8, 9, 10, 11})
		w.push_back({static_cast<uint16_t>(0x7000 + 32 * r), kDisconf});
	for (int r : {6, 4})
		w.push_back({static_cast<uint16_t>(0x7000 + 32 * r), kEnaconf});
	for (int r : {1, 2, 3})
		w.push_back({static_cast<uint16_t>(0x7000 + 32 * r), kDisconf});
	w.push_back({0x0100, {0x08044040, 0x05041606, 0x0f403e3d, 0x03020400}});
	std::vector<uint32_t> b = block_1000();
	w.push_back({0x1000, b});
	w.push_back({0x1400, std::vector<uint32_t>(b.begin(), b.begin() + 8)});
	// Here the padding follows a 32-byte digest, so the length word is 0x100, or 256 bits.
	w.push_back({0x1900, {0x80000000, 0, 0, 0, 0, 0, 0, 0x100}});
	w.push_back({0x3000, detection_job()});
	return w;
}

// Appends to whatever is already in the stream, so a break and fasync bytes put in front choose
// the chip.
Stream &Stream::bring_up()
{
	std::vector<Write> writes = detection_writes();
	writes.pop_back();
	for (const Write &w : writes)
		write(w.addr, w.words);
	return *this;
}

std::vector<uint32_t> benchmark_job()
{
	static const uint8_t midstate[32] = {0x86, 0x7e, 0x3a, 0xaf, 0x37, 0x83, 0xaf, 0xa0,
					     0xb5, 0x33, 0x2c, 0x28, 0xed, 0xa9, 0x89, 0x3e,
					     0x0a, 0xb6, 0x46, 0x81, 0xc2, 0x71, 0x4f, 0x34,
					     0x5a, 0x74, 0x89, 0x0e, 0x2b, 0x04, 0xb3, 0x16};
	auto le = [](const uint8_t *p) {
		return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
	};
	qxemu::ChipJob job{};
	for (int i = 0; i < 8; i++)
		job.midstate[i] = le(midstate + 4 * i);
	// These fields are given as bytes in header order, so m7 becomes 0x9e954d18, whereas
	// detection_job writes its fields as finished words.
	static const uint8_t m7[4] = {0x18, 0x4d, 0x95, 0x9e}, ntime[4] = {0x4e, 0x44, 0xf1, 0x5f},
			     nbits[4] = {0x1a, 0x08, 0xe1, 0xe5};
	job.m7 = le(m7);
	job.ntime = le(ntime);
	job.nbits = le(nbits);
	qxemu::job_fill_ms3(job);
	std::vector<uint32_t> words(qxemu::kJobWords);
	qxemu::job_to_words(job, words.data());
	return words;
}

} // namespace emutest
