// The bridge command library against the fake bridge: report bytes, record
// filling, the exchange's bounds and its failures.
#include "drivers/bitfury/mcp2210.h"
#include "fake_bridge.h"

#include <gtest/gtest.h>

namespace
{

// The handle is just the address of the fake, used as a token for the library's calls. It must
// never be read as a real hid_device.
hid_device *bridge()
{
	return (hid_device *)&fake;
}

// Builds an answer from the few bytes a test cares about. Byte 0 is the command being answered and
// byte 1 its status; a status left out is 0, which means success. Positions must stay below 64, as
// nothing checks them.
std::array<uint8_t, 64> response(std::initializer_list<std::pair<int, uint8_t>> bytes)
{
	std::array<uint8_t, 64> r{};
	for (auto [at, value] : bytes)
		r[at] = value;
	return r;
}

class Mcp2210Test : public ::testing::Test
{
protected:
	// The fake is one global object, so recorded writes, scripted answers and counters would
	// otherwise carry over into the next test.
	void SetUp() override
	{
		fake_reset();
	}
};

TEST_F(Mcp2210Test, SpiSettingsGoOutAsTheDocumentedReportBehindReportIdZero)
{
	SPITransferSettingsDef def = {};
	def.BitRate = 200000;
	def.IdleChipSelectValue = 0xFFFF;
	def.ActiveChipSelectValue = 0xFFEF;
	def.BytesPerSPITransfer = 1;
	def.SPIMode = 0;
	EXPECT_EQ(SetSPITransferSettings(bridge(), def, true), 0);

	ASSERT_EQ(fake.writes.size(), 1u);
	// 65 bytes are the report id in front of a 64-byte report, so every position in a write is one
	// higher than in the report itself.
	std::vector<uint8_t> expected(65, 0);
	// Numbers go out low byte first: 200000 is 0x00030D40 and becomes 40 0d 03 00. There are nine
	// pins, so the chip select values are cut to 9 bits: 0xFFFF becomes ff 01 and 0xFFEF becomes
	// ef 01.
	const uint8_t head[] = {0x00, 0x40, 0x00, 0x00, 0x00, 0x40, 0x0d, 0x03, 0x00, 0xff, 0x01,
				0xef, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00};
	std::copy(std::begin(head), std::end(head), expected.begin());
	EXPECT_EQ(fake.writes[0], expected);
}

// The settings make a round trip through the fake's stored copy. The chip select values already
// fit in 9 bits, so nothing is cut, and each delay has two different bytes, so swapped bytes would
// be noticed.
TEST_F(Mcp2210Test, SpiSettingsReadBackAsWritten)
{
	SPITransferSettingsDef def = {};
	def.BitRate = 3000000;
	def.IdleChipSelectValue = 0x1FF;
	def.ActiveChipSelectValue = 0x1EF;
	def.CSToDataDelay = 0x0102;
	def.LastDataByteToCSDelay = 0x0304;
	def.SubsequentDataByteDelay = 0x0506;
	def.BytesPerSPITransfer = 60;
	def.SPIMode = 2;
	SetSPITransferSettings(bridge(), def, true);
	SPITransferSettingsDef got = GetSPITransferSettings(bridge(), true);
	EXPECT_EQ(got.ErrorCode, 0);
	EXPECT_EQ(got.BitRate, def.BitRate);
	EXPECT_EQ(got.IdleChipSelectValue, def.IdleChipSelectValue);
	EXPECT_EQ(got.ActiveChipSelectValue, def.ActiveChipSelectValue);
	EXPECT_EQ(got.CSToDataDelay, def.CSToDataDelay);
	EXPECT_EQ(got.LastDataByteToCSDelay, def.LastDataByteToCSDelay);
	EXPECT_EQ(got.SubsequentDataByteDelay, def.SubsequentDataByteDelay);
	EXPECT_EQ(got.BytesPerSPITransfer, def.BytesPerSPITransfer);
	EXPECT_EQ(got.SPIMode, def.SPIMode);
}

// Passing false selects the stored power-up settings: 0x60 writes them and 0x61 reads them, with
// 0x10 for the SPI part and 0x20 for the chip part in the byte after the command.
TEST_F(Mcp2210Test, PowerUpFormsUseTheNvramCommandsWithTheirSubCommand)
{
	SetSPITransferSettings(bridge(), {}, false);
	GetSPITransferSettings(bridge(), false);
	SetChipSettings(bridge(), {}, false);
	GetChipSettings(bridge(), false);
	ASSERT_EQ(fake.writes.size(), 4u);
	const std::pair<uint8_t, uint8_t> expected[] = {
		{0x60, 0x10}, {0x61, 0x10}, {0x60, 0x20}, {0x61, 0x20}};
	for (size_t i = 0; i < 4; i++) {
		EXPECT_EQ(fake.writes[i][1], expected[i].first) << i;
		EXPECT_EQ(fake.writes[i][2], expected[i].second) << i;
	}
}

// Both answers carry a password in bytes 19 to 26, but the first leaves the access byte 18 at 0.
// Only the second, with 0x40 there, may copy it out.
TEST_F(Mcp2210Test, ChipSettingsReadThePasswordOnlyWhenProtected)
{
	// Byte 13 = 0x41 sets the outputs of GP0 and GP6, and byte 14 holds GP8. Byte 17 = 0x1B is
	// binary 11011: bit 4 is remote wake-up, bits 1 to 3 give interrupt mode 5, and bit 0 is the
	// bus release mode.
	auto reply = response(
		{{0, 0x20}, {4, 0x01}, {12, 0x02}, {13, 0x41}, {14, 0x01}, {15, 0x20}, {17, 0x1B}});
	for (int i = 0; i < 8; i++)
		reply[19 + i] = 'a' + i;

	fake.scripted.push_back(reply);
	ChipSettingsDef open = GetChipSettings(bridge(), true);
	EXPECT_EQ(open.ErrorCode, 0);
	EXPECT_EQ(open.GP[0].PinDesignation, 1u);
	EXPECT_EQ(open.GP[8].PinDesignation, 2u);
	EXPECT_EQ(open.GP[0].GPIOOutput, 1u);
	EXPECT_EQ(open.GP[6].GPIOOutput, 1u);
	EXPECT_EQ(open.GP[8].GPIOOutput, 1u);
	EXPECT_EQ(open.GP[5].GPIODirection, 1u);
	EXPECT_EQ(open.GP[4].GPIODirection, 0u);
	EXPECT_EQ(open.RemoteWakeUpEnabled, 1u);
	EXPECT_EQ(open.DedicatedFunctionInterruptPinMode, 5u);
	EXPECT_EQ(open.SPIBusReleaseMode, 1u);
	// The length is given because the field holds eight raw characters and need not end in a zero
	// byte.
	EXPECT_EQ(std::string(open.password, 8), std::string(8, '\0'));

	reply[18] = 0x40;
	fake.scripted.push_back(reply);
	ChipSettingsDef locked = GetChipSettings(bridge(), true);
	EXPECT_EQ(locked.NVRamChipParamAccessControl, 0x40u);
	EXPECT_EQ(std::string(locked.password, 8), "abcdefgh");
}

// Writing uses the same layout as the read test, shifted by one for the report id, which is why
// the positions are written as 1 + n.
TEST_F(Mcp2210Test, ChipSettingsWriteTheSamePositionsTheyAreReadFrom)
{
	ChipSettingsDef def = {};
	def.GP[4].PinDesignation = 1;
	def.GP[0].GPIOOutput = 1;
	def.GP[8].GPIOOutput = 1;
	def.GP[5].GPIODirection = 1;
	def.RemoteWakeUpEnabled = 1;
	def.DedicatedFunctionInterruptPinMode = 3;
	SetChipSettings(bridge(), def, true);
	const auto &w = fake.writes.at(0);
	EXPECT_EQ(w[1], 0x21);
	EXPECT_EQ(w[1 + 8], 1);     // GP4's role
	EXPECT_EQ(w[1 + 13], 0x01); // GP0..GP7 outputs
	EXPECT_EQ(w[1 + 14], 0x01); // GP8 output
	EXPECT_EQ(w[1 + 15], 0x20); // GP5 an input
	// Wake-up in bit 4 gives 0x10 and mode 3 shifted left by one gives 0x06, together 0x16.
	EXPECT_EQ(w[1 + 17], 0x16);
	EXPECT_EQ(w[1 + 19], 0); // no password unless protected
}

// The level read from a pin lands in GPIOOutput whatever the pin's direction. 0x21 in byte 4 is
// GP0 and GP5, and byte 5 carries GP8.
TEST_F(Mcp2210Test, GpioValuesReadIntoTheOutputField)
{
	fake.scripted.push_back(response({{0, 0x31}, {4, 0x21}, {5, 0x01}}));
	GPPinDef pins = GetGPIOPinValue(bridge());
	EXPECT_EQ(pins.ErrorCode, 0);
	EXPECT_EQ(pins.GP[0].GPIOOutput, 1u);
	EXPECT_EQ(pins.GP[5].GPIOOutput, 1u);
	EXPECT_EQ(pins.GP[6].GPIOOutput, 0u);
	EXPECT_EQ(pins.GP[8].GPIOOutput, 1u);
}

// The answer carries a count, an engine status and a data byte on purpose. With status 0xF8 (248)
// none of them may reach the caller.
TEST_F(Mcp2210Test, BusyTransferReturnsItsStatusAndNothingElse)
{
	fake.scripted.push_back(response({{0, 0x42}, {1, 0xF8}, {2, 5}, {3, 0x10}, {4, 0x99}}));
	unsigned char data[4] = {1, 2, 3, 4};
	SPIDataTransferStatusDef got = SPIDataTransfer(bridge(), data, 4);
	EXPECT_EQ(got.ErrorCode, 248);
	EXPECT_EQ(got.NumberOfBytesReceived, 0u);
	EXPECT_EQ(got.SPIEngineStatus, 0u);
	EXPECT_EQ(got.DataReceived[0], 0);
}

// A 64-byte report has 4 bytes of header and room for 60 of data, so copying a claimed 61 would
// read past its end.
TEST_F(Mcp2210Test, ReplyCountBeyondTheReportIsAFailedTransfer)
{
	fake.scripted.push_back(response({{0, 0x42}, {2, 61}, {3, 0x10}}));
	unsigned char data[1] = {0};
	SPIDataTransferStatusDef got = SPIDataTransfer(bridge(), data, 1);
	EXPECT_NE(got.ErrorCode, 0);
	EXPECT_EQ(got.NumberOfBytesReceived, 0u);
}

// Engine status 0x30 means the transfer is still under way and 0x10 that it is finished. The data
// comes from the second answer, so stopping at the first would return nothing.
TEST_F(Mcp2210Test, SendReceiveRepeatsWhileTheTransferIsUnfinished)
{
	fake.scripted.push_back(response({{0, 0x42}, {2, 0}, {3, 0x30}}));
	fake.scripted.push_back(response({{0, 0x42}, {2, 1}, {3, 0x10}, {4, 0x77}}));
	unsigned char byte = 0x81;
	SPIDataTransferStatusDef got = SPISendReceive(bridge(), &byte, 1, 1);
	EXPECT_EQ(fake.writes.size(), 2u);
	EXPECT_EQ(got.ErrorCode, 0);
	EXPECT_EQ(got.SPIEngineStatus, 0x10u);
	EXPECT_EQ(got.DataReceived[0], 0x77);
}

TEST_F(Mcp2210Test, SendReceiveGivesUpOnATransferThatNeverFinishes)
{
	// More answers are queued than the limit allows, so the loop ends by its own bound and not
	// because the script ran out.
	for (int i = 0; i <= MCP2210_MAX_BUSY_REPEATS + 5; i++)
		fake.scripted.push_back(response({{0, 0x42}, {3, 0x20}}));
	unsigned char byte = 0;
	SPIDataTransferStatusDef got = SPISendReceive(bridge(), &byte, 1, 1);
	EXPECT_EQ(got.ErrorCode, MCP2210_GAVE_UP);
	EXPECT_EQ(got.NumberOfBytesReceived, 0u);
	// The first send plus the allowed number of repeats.
	EXPECT_EQ(fake.writes.size(), (size_t)MCP2210_MAX_BUSY_REPEATS + 1);
}

// A read without data is not an error yet: the command is not sent again, only the read is
// repeated, hence two reads.
TEST_F(Mcp2210Test, AnEmptyReadIsRepeated)
{
	fake.empty_reads = 1;
	ChipStatusDef status = GetChipStatus(bridge());
	EXPECT_EQ(status.ErrorCode, 0);
	EXPECT_EQ(fake.reads, 2);
}

TEST_F(Mcp2210Test, ABridgeThatNeverAnswersFailsTheCommand)
{
	// A negative count makes every read come back empty, so only the library's own limit can end
	// the wait.
	fake.empty_reads = -1;
	ChipSettingsDef cs = GetChipSettings(bridge(), true);
	EXPECT_EQ(cs.ErrorCode, MCP2210_GAVE_UP);
	EXPECT_EQ(fake.reads, MCP2210_MAX_EMPTY_READS);
}

// After a timeout the old answer is still queued and arrives in front of the next one. It has to
// be recognised by its command byte, 0x20 instead of 0x31, and dropped; otherwise every later
// command would read the answer of the one before it.
TEST_F(Mcp2210Test, ALateAnswerToACommandThatGaveUpIsNotTakenForTheNext)
{
	fake.scripted.push_back(response({{0, 0x20}, {13, 0xFF}}));
	fake.scripted.push_back(response({{0, 0x31}, {4, 0x21}}));
	fake.scripted.push_back(response({{0, 0x10}, {3, 0x01}}));
	// The first answer comes only after its command's wait ran out.
	fake.empty_reads = MCP2210_MAX_EMPTY_READS;
	EXPECT_EQ(GetChipSettings(bridge(), true).ErrorCode, MCP2210_GAVE_UP);

	GPPinDef pins = GetGPIOPinValue(bridge());
	EXPECT_EQ(pins.ErrorCode, 0);
	// The late answer has 0 in byte 4, so these pins would read low if it had been taken.
	EXPECT_EQ(pins.GP[0].GPIOOutput, 1u);
	EXPECT_EQ(pins.GP[5].GPIOOutput, 1u);
	EXPECT_EQ(pins.GP[6].GPIOOutput, 0u);
	// And the command after it reads its own answer again.
	ChipStatusDef status = GetChipStatus(bridge());
	EXPECT_EQ(status.ErrorCode, 0);
	EXPECT_EQ(status.SPIBusCurrentOwner, 1u);
}

// The descriptor claims 200 bytes, but the name starts at byte 6 of a 64-byte report, which leaves
// 58 characters. The claimed length is passed on as it came, while the text is cut and ended with
// a zero byte.
TEST_F(Mcp2210Test, NamesAreCutToWhatTheReportHolds)
{
	auto reply = response({{0, 0x61}, {4, 200}, {5, 3}});
	for (int i = 6; i < 64; i++)
		reply[i] = 'x';
	fake.scripted.push_back(reply);
	ManufacturerProductNameDef name = GetManufacturerProductName(bridge(), 0x40);
	EXPECT_EQ(fake.writes[0][2], 0x40);
	EXPECT_EQ(name.USBStringDescriptorLength, 200u);
	EXPECT_EQ(std::string(name.ManufacturerProductName), std::string(58, 'x'));
}

// VID and PID come low byte first. 0xA0 sets bit 7 for host power and bit 5 for wake-up and leaves
// bit 6, self power, clear. USB states the current in units of 2 mA, so 50 reads as 100.
TEST_F(Mcp2210Test, UsbKeyParametersUnpackPowerBitsAndCurrent)
{
	fake.scripted.push_back(
		response({{0, 0x61}, {12, 0xD8}, {13, 0x04}, {14, 0xDE}, {29, 0xA0}, {30, 50}}));
	USBKeyParametersDef key = GetUSBKeyParameters(bridge());
	EXPECT_EQ(key.VID, 0x04D8u);
	EXPECT_EQ(key.PID, 0x00DEu);
	EXPECT_EQ(key.HostPowered, 1u);
	EXPECT_EQ(key.SelfPowered, 0u);
	EXPECT_EQ(key.RemoteWakeupCapable, 1u);
	EXPECT_EQ(key.RequestedCurrentAmountFromHost, 100u);
}

// The address goes out behind the command, and the value comes back in byte 3. A caller sees only
// 0 or -3, so the bridge's status 0xFB is not passed on.
TEST_F(Mcp2210Test, EepromReadFoldsEveryFailureIntoMinusThree)
{
	unsigned char value = 0;
	fake.scripted.push_back(response({{0, 0x50}, {3, 0x5C}}));
	EXPECT_EQ(ReadEEPROM(bridge(), 7, &value), 0);
	EXPECT_EQ(value, 0x5C);
	EXPECT_EQ(fake.writes[0][2], 7);
	fake.scripted.push_back(response({{0, 0x50}, {1, 0xFB}}));
	EXPECT_EQ(ReadEEPROM(bridge(), 7, &value), -3);
}

} // namespace
