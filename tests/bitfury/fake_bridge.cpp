// The fake hidapi of the driver's unit tests and its bridge model.
#include "fake_bridge.h"

#include "drivers/bitfury/spi_failures.h"

#include <hidapi/hidapi.h>
#include <stdlib.h>
#include <string.h>
#include <string>

// Serves the hidapi calls from one global bridge: hid_write records each report and queues a
// 64-byte answer, and hid_read_timeout hands the answers out in the order queued. An answer comes
// from the script while it has entries, else from the model, which carries settings, an SPI
// transaction and a chip stream from report to report. An installed reader replaces both. All of
// it persists until fake_reset.
FakeBridge fake;

std::vector<uint8_t> FakeBridge::codes() const
{
	std::vector<uint8_t> out;
	for (const auto &w : writes)
		out.push_back(w.size() > 1 ? w[1] : 0);
	return out;
}

void FakeBridge::restart_stream()
{
	stream_sent.clear();
	command_left = 0;
}

// A break between commands starts a new stream: positions count from it.
void FakeBridge::stream_byte(uint8_t byte)
{
	// Bytes inside a write command are skipped unread, so a data byte of 0x04 does not count as a
	// break.
	if (command_left > 0) {
		command_left--;
		return;
	}
	// A header of 0xE1 leaves 2 + 4 * 2 = 10 bytes to skip: two of address and two words.
	if (byte == 0x04)
		restart_stream();
	else if (byte >= 0xE0)
		command_left = 2 + 4 * ((byte & 0x1F) + 1);
}

// GP5 an output driven high: the bus reset line.
bool FakeBridge::gp5_driven() const
{
	return !(chip_settings[15] & 0x20) && (chip_settings[13] & 0x20);
}

std::array<uint8_t, 64> FakeBridge::answer(const uint8_t *cmd)
{
	std::array<uint8_t, 64> resp{};
	resp[0] = cmd[0];
	if (failing_command && cmd[0] == failing_command) {
		resp[1] = failing_status;
		return resp;
	}
	switch (cmd[0]) {
	case 0x20:
		memcpy(&resp[4], &chip_settings[4], 23);
		break;
	case 0x21:
		memcpy(&chip_settings[4], cmd + 4, 23);
		break;
	case 0x41:
		memcpy(&resp[4], &spi_settings[4], 17);
		break;
	case 0x40:
		memcpy(&spi_settings[4], cmd + 4, 17);
		memcpy(&resp[4], cmd + 4, 17);
		break;
	case 0x31: {
		// Modes 2 and 3 idle the clock high, which reads back as 1 << 5 = 0x20.
		int level = gp5_stuck >= 0 ? gp5_stuck : last_mode >= 2;
		resp[4] = level << 5;
		break;
	}
	case 0x42: {
		// Failed reports are counted too, so an index names the same report whatever its status.
		int index = transfers++;
		int status = transfer_status(index);
		if (status != 0) {
			resp[1] = status;
			break;
		}
		int n = cmd[1];
		pieces.emplace_back(cmd + 4, cmd + 4 + n);
		last_mode = spi_settings[20];
		// The length is latched here, low byte first: 0x2C, 0x01 gives 300 bytes, sent as five
		// reports of 60.
		if (!transaction_left) {
			transaction_left = spi_settings[18] | spi_settings[19] << 8;
			transaction_rx.clear();
		}
		// Bytes beyond the transaction's end are not clocked.
		int taken = (unsigned)n < transaction_left ? n : (int)transaction_left;
		for (int i = 0; i < taken; i++) {
			// Must precede the push: a break clears the stream first and so lands at position 0
			// itself.
			stream_byte(cmd[4 + i]);
			stream_sent.push_back(cmd[4 + i]);
			size_t pos = stream_sent.size() - 1;
			transaction_rx.push_back(miso_at ? miso_at(stream_sent, pos)
							 : miso(cmd[4 + i]));
		}
		transaction_left -= taken;
		if (transaction_left) {
			resp[3] = 0x20; // started, nothing to hand back yet
			break;
		}
		int back = transaction_rx.size() < 60 ? (int)transaction_rx.size() : 60;
		if (back)
			memcpy(&resp[4], transaction_rx.data(), back);
		resp[2] = index == short_transfer ? back - 1 : back;
		resp[3] = 0x10;
		if (gp5_driven())
			restart_stream();
		break;
	}
	default:
		break;
	}
	return resp;
}

// Answers written but not read yet.
static std::deque<std::array<uint8_t, 64>> pending;

void fake_reset()
{
	fake = FakeBridge();
	// The queue lives outside FakeBridge, so replacing the bridge does not empty it.
	pending.clear();
	spi_failure_reset();
}

extern "C" {

int hid_init(void)
{
	return 0;
}
int hid_exit(void)
{
	return 0;
}

struct hid_device_info *hid_enumerate(unsigned short, unsigned short)
{
	hid_device_info *head = nullptr;
	// Prepending from the last index down leaves fake-hidraw0, the one with the serial number, at
	// the head.
	for (int i = fake.listed; i > 0; i--) {
		auto *dev = (hid_device_info *)calloc(1, sizeof(hid_device_info));
		dev->path = strdup(("fake-hidraw" + std::to_string(i - 1)).c_str());
		dev->serial_number = wcsdup(i == 1 ? fake.first_serial : L"");
		dev->next = head;
		head = dev;
	}
	return head;
}

void hid_free_enumeration(struct hid_device_info *devs)
{
	while (devs) {
		hid_device_info *next = devs->next;
		free(devs->path);
		free(devs->serial_number);
		free(devs);
		devs = next;
	}
}

hid_device *hid_open_path(const char *)
{
	pending.clear();
	return fake.openable ? (hid_device *)&fake : nullptr;
}

hid_device *hid_open(unsigned short, unsigned short, const wchar_t *)
{
	return hid_open_path("");
}

void hid_close(hid_device *)
{
}

int hid_write(hid_device *, const unsigned char *data, size_t length)
{
	fake.writes.emplace_back(data, data + length);
	// A valid report is ID 0 plus 64 bytes; a refused one is already recorded but queues no
	// answer.
	if (length != 65 || data[0] != 0 || fake.unplugged)
		return -1;
	if (fake.reader) {
		// Its reads answer: nothing is queued.
	} else if (!fake.scripted.empty()) {
		// A scripted answer bypasses the model, whose settings and transfer count stay as they
		// were.
		pending.push_back(fake.scripted.front());
		fake.scripted.pop_front();
	} else {
		pending.push_back(fake.answer(data + 1));
	}
	return (int)length;
}

int hid_read_timeout(hid_device *, unsigned char *data, size_t length, int)
{
	fake.reads++;
	if (fake.reader)
		return fake.reader(data, length);
	// A count of 2 gives two empty reads, then the answer; -1 is never decremented and so never
	// ends.
	if (fake.empty_reads != 0) {
		if (fake.empty_reads > 0)
			fake.empty_reads--;
		return 0;
	}
	if (pending.empty())
		return 0;
	size_t n = length < 64 ? length : 64;
	memcpy(data, pending.front().data(), n);
	pending.pop_front();
	return (int)n;
}

int hid_read(hid_device *dev, unsigned char *data, size_t length)
{
	return hid_read_timeout(dev, data, length, -1);
}

} // extern "C"
