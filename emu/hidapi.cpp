// The hidapi interface over the emulated bridges. Writes must be the
// canonical 65 bytes (report ID 0, then the 64-byte command); a read
// returns the response of the last command or, when none is pending,
// 0 bytes, so no call ever waits longer than its own timeout. A write
// takes "latency_us" and, with "spi_clock", the time its SPI bytes need
// on the wire.
#include <hidapi/hidapi.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <thread>

#include "emu/emulator.h"

using qxemu::Bridge;
using qxemu::Emulator;
using qxemu::FaultKind;
using qxemu::TraceLine;

// Offers the emulated bridges through the hidapi C functions. Both open functions end in
// open_bridge(), which allocates a handle pointing at a Bridge owned by the emulator. hid_write()
// runs one command on that bridge and stores the response in the handle, where the next
// hid_read_timeout() takes it out. There is room for one response, so a second write before a read
// replaces the first. Shared state is used under emulator_lock(), but the simulated delays pass
// outside it. Handles on one bridge share its unplugged flag and fault counters, not their
// responses.
struct hid_device_ {
  Bridge *bridge = nullptr;
  bool nonblocking = false;
  bool has_response = false;
  uint8_t response[qxemu::kReportBytes] = {};
  std::wstring error = L"Success";
  hid_device_info *info = nullptr;  // built on demand, freed by hid_close
};

namespace {

constexpr unsigned short kVendor = 0x04D8, kProduct = 0x00DE;
constexpr uint8_t kSpiTransfer = 0x42;

using Hold = std::lock_guard<std::mutex>;

// Each byte becomes one wide character without decoding, so a two-byte UTF-8 letter turns into
// two; ASCII text comes through unchanged.
std::wstring wide(const std::string &s) { return std::wstring(s.begin(), s.end()); }

// A null pointer gives an empty string, and characters outside ASCII become '?'.
std::string narrow(const wchar_t *w) {
  std::string s;
  for (; w && *w; w++) s += *w < 0x80 ? static_cast<char>(*w) : '?';
  return s;
}

wchar_t *wide_copy(const std::string &s) {
  std::wstring w = wide(s);
  // The memory must come from the malloc family because free_info() releases it with free(). The
  // extra zeroed element is the terminator, which the copy below does not write.
  wchar_t *out = static_cast<wchar_t *>(std::calloc(w.size() + 1, sizeof(wchar_t)));
  if (out) std::wmemcpy(out, w.c_str(), w.size());
  return out;
}

// An ID of 0 is a wildcard: (0, 0) finds every bridge, while a nonzero ID must match exactly.
bool matches(unsigned short vendor, unsigned short product) {
  return (vendor == 0 || vendor == kVendor) && (product == 0 || product == kProduct);
}

hid_device_info *make_info(const Bridge &b) {
  // Zeroed memory leaves next null, so a fresh entry already ends a list. The entry owns separate
  // copies of its strings, which free_info() releases.
  auto *info = static_cast<hid_device_info *>(std::calloc(1, sizeof(hid_device_info)));
  if (!info) return nullptr;
  info->path = strdup(b.config().path.c_str());
  info->vendor_id = kVendor;
  info->product_id = kProduct;
  info->serial_number = wide_copy(b.serial());
  info->release_number = 0x0002;
  info->manufacturer_string = wide_copy(b.config().manufacturer);
  info->product_string = wide_copy(b.config().product);
  info->usage_page = 0xFF00;
  info->usage = 0x0001;
  info->interface_number = 0;
  info->bus_type = HID_API_BUS_USB;
  return info;
}

void free_info(hid_device_info *info) {
  while (info) {
    // The link is read before its entry is freed. The same loop serves whole enumeration lists and
    // the single entry cached in a handle, and a null list does nothing.
    hid_device_info *next = info->next;
    std::free(info->path);
    std::free(info->serial_number);
    std::free(info->manufacturer_string);
    std::free(info->product_string);
    std::free(info);
    info = next;
  }
}

hid_device *open_bridge(Emulator &emu, Bridge *b) {
  // An existing bridge that refuses to open is still traced, with ok false. There is no handle to
  // carry the reason, so it goes to last_error, which hid_error(NULL) returns.
  bool ok = b && !b->unplugged && b->config().openable;
  if (b) TraceLine(&emu.trace, "open", &b->serial()).str("path", b->config().path).flag("ok", ok);
  if (!ok) {
    emu.last_error = b ? L"cannot open the device" : L"no such device";
    return nullptr;
  }
  auto *dev = new hid_device_;
  dev->bridge = b;
  return dev;
}

// Call with the lock held, since hid_error() reads the same string under it. Returning -1 lets
// callers pass the result straight on.
int fail(hid_device *dev, const wchar_t *why) {
  dev->error = why;
  return -1;
}

int copy_string(hid_device *dev, const std::string &value, wchar_t *out, size_t maxlen) {
  if (dev->bridge->unplugged) return fail(dev, L"device unplugged");
  if (!out || maxlen == 0) return fail(dev, L"no buffer");
  std::wstring w = wide(value);
  // maxlen counts wide characters including the terminator: "EMU0001" with maxlen 4 gives "EMU". A
  // cut string still counts as success.
  size_t n = std::min(w.size(), maxlen - 1);
  std::wmemcpy(out, w.c_str(), n);
  out[n] = L'\0';
  return 0;
}

}  // namespace

int HID_API_EXPORT HID_API_CALL hid_init(void) {
  Hold hold(qxemu::emulator_lock());
  return qxemu::emulator().config_ok ? 0 : -1;
}

// Bridges keep their state and lists stay valid: the next call goes on.
int HID_API_EXPORT HID_API_CALL hid_exit(void) { return 0; }

struct hid_device_info HID_API_EXPORT *HID_API_CALL hid_enumerate(unsigned short vendor_id,
                                                                  unsigned short product_id) {
  Hold hold(qxemu::emulator_lock());
  Emulator &emu = qxemu::emulator();
  // tail points at the link to fill next, so the first entry needs no special case and the list
  // keeps the configured order.
  hid_device_info *head = nullptr, **tail = &head;
  size_t count = 0;
  if (matches(vendor_id, product_id)) {
    for (auto &b : emu.bridges) {
      if (b->unplugged) continue;
      *tail = make_info(*b);
      // When memory runs out, the entries built so far are returned, and count matches them.
      if (!*tail) break;
      tail = &(*tail)->next;
      count++;
    }
  }
  TraceLine(&emu.trace, "enumerate")
      .num("vid", vendor_id)
      .num("pid", product_id)
      .num("count", count);
  return head;
}

void HID_API_EXPORT HID_API_CALL hid_free_enumeration(struct hid_device_info *devs) {
  free_info(devs);
}

HID_API_EXPORT hid_device *HID_API_CALL hid_open(unsigned short vendor_id,
                                                 unsigned short product_id,
                                                 const wchar_t *serial_number) {
  Hold hold(qxemu::emulator_lock());
  Emulator &emu = qxemu::emulator();
  if (!matches(vendor_id, product_id)) {
    emu.last_error = L"no such device";
    return nullptr;
  }
  for (auto &b : emu.bridges) {
    if (b->unplugged) continue;
    // Without a serial number the first bridge still plugged in is taken. If that one is not
    // openable the call fails; later bridges are not tried.
    if (!serial_number || wide(b->serial()) == serial_number) return open_bridge(emu, b.get());
  }
  TraceLine(&emu.trace, "open").str("serial", narrow(serial_number)).flag("ok", false);
  emu.last_error = L"no such device";
  return nullptr;
}

HID_API_EXPORT hid_device *HID_API_CALL hid_open_path(const char *path) {
  Hold hold(qxemu::emulator_lock());
  Emulator &emu = qxemu::emulator();
  for (auto &b : emu.bridges)
    if (path && !b->unplugged && b->config().path == path) return open_bridge(emu, b.get());
  TraceLine(&emu.trace, "open").str("path", path ? path : "").flag("ok", false);
  emu.last_error = L"no such device";
  return nullptr;
}

namespace {

// One report through the bridge, under the lock; `wire_ns` is set to the
// time its SPI bytes need on the wire when the SPI clock is modelled.
int run_write(hid_device *dev, const unsigned char *data, size_t length, uint64_t &wire_ns) {
  Hold hold(qxemu::emulator_lock());
  Emulator &emu = qxemu::emulator();
  Bridge &b = *dev->bridge;
  if (b.unplugged) return fail(dev, L"device unplugged");
  if (!data || length != qxemu::kReportBytes + 1 || data[0] != 0) {
    TraceLine(&emu.trace, "bad_write", &b.serial())
        .num("length", length)
        .num("first", data && length ? data[0] : 0);
    return fail(dev, L"a write must be report ID 0 and 64 bytes");
  }
  if (b.faults().hit(FaultKind::unplug)) {
    b.unplugged = true;
    return fail(dev, L"device unplugged");
  }
  const uint8_t *cmd = data + 1;
  if (b.faults().hit(FaultKind::write_fail)) {
    if (cmd[0] == kSpiTransfer) b.transfer_lost("write_fail");
    return fail(dev, L"write failed");
  }
  if (emu.trace.with_reports())
    TraceLine(&emu.trace, "cmd", &b.serial()).num("code", cmd[0]).hex("data", cmd, 64);
  uint8_t resp[qxemu::kReportBytes];
  b.command(cmd, resp);
  if (emu.config.spi_clock && b.wire_ns()) {
    wire_ns = b.wire_ns();
    TraceLine(&emu.trace, "wire", &b.serial())
        .num("bytes", b.wire_bytes())
        .num("bit_rate", b.spi().bit_rate)
        .num("ns", wire_ns);
  }
  if (emu.trace.with_reports())
    TraceLine(&emu.trace, "resp", &b.serial())
        .num("code", resp[0])
        .num("status", resp[1])
        .hex("data", resp, 64);
  if (b.faults().hit(FaultKind::stall)) {
    dev->has_response = false;
    if (cmd[0] == kSpiTransfer) b.transfer_lost("stall");
  } else {
    std::memcpy(dev->response, resp, sizeof resp);
    dev->has_response = true;
  }
  return static_cast<int>(length);
}

}  // namespace

int HID_API_EXPORT HID_API_CALL hid_write(hid_device *dev, const unsigned char *data,
                                          size_t length) {
  if (!dev) return -1;
  int latency = 0;
  {
    // The lock covers only reading the setting. Sleeping with it held would make every other
    // bridge wait for this one. The latency passes before the command runs, and also for writes
    // that then fail.
    Hold hold(qxemu::emulator_lock());
    latency = qxemu::emulator().config.latency_us;
  }
  if (latency > 0) std::this_thread::sleep_for(std::chrono::microseconds(latency));
  uint64_t wire_ns = 0;
  int written = run_write(dev, data, length, wire_ns);
  // The bus time passes outside the lock, as on a bridge of its own.
  if (wire_ns) std::this_thread::sleep_for(std::chrono::nanoseconds(wire_ns));
  return written;
}

int HID_API_EXPORT HID_API_CALL hid_read_timeout(hid_device *dev, unsigned char *data,
                                                 size_t length, int milliseconds) {
  if (!dev) return -1;
  bool nonblocking;
  {
    Hold hold(qxemu::emulator_lock());
    nonblocking = dev->nonblocking;
    Bridge &b = *dev->bridge;
    if (b.unplugged) return fail(dev, L"device unplugged");
    if (dev->has_response) {
      dev->has_response = false;
      if (b.faults().hit(FaultKind::read_fail)) {
        if (dev->response[0] == kSpiTransfer) b.transfer_lost("read_fail");
        return fail(dev, L"read failed");
      }
      if (!data) return fail(dev, L"no buffer");
      size_t n = std::min<size_t>(length, qxemu::kReportBytes);
      std::memcpy(data, dev->response, n);
      return static_cast<int>(n);
    }
  }
  // Nothing can arrive without a write, so waiting only models the time.
  if (milliseconds > 0 && !nonblocking)
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  return 0;
}

int HID_API_EXPORT HID_API_CALL hid_read(hid_device *dev, unsigned char *data, size_t length) {
  // A timeout of 0 never sleeps, so this returns at once whatever hid_set_nonblocking() has set.
  return hid_read_timeout(dev, data, length, 0);
}

int HID_API_EXPORT HID_API_CALL hid_set_nonblocking(hid_device *dev, int nonblock) {
  if (!dev) return -1;
  Hold hold(qxemu::emulator_lock());
  dev->nonblocking = nonblock != 0;
  return 0;
}

int HID_API_EXPORT HID_API_CALL hid_send_feature_report(hid_device *dev, const unsigned char *,
                                                        size_t) {
  if (!dev) return -1;
  Hold hold(qxemu::emulator_lock());
  return fail(dev, L"the bridge has no feature reports");
}

int HID_API_EXPORT HID_API_CALL hid_get_feature_report(hid_device *dev, unsigned char *, size_t) {
  if (!dev) return -1;
  Hold hold(qxemu::emulator_lock());
  return fail(dev, L"the bridge has no feature reports");
}

int HID_API_EXPORT HID_API_CALL hid_get_input_report(hid_device *dev, unsigned char *, size_t) {
  if (!dev) return -1;
  Hold hold(qxemu::emulator_lock());
  return fail(dev, L"the bridge has no numbered input reports");
}

void HID_API_EXPORT HID_API_CALL hid_close(hid_device *dev) {
  if (!dev) return;
  Hold hold(qxemu::emulator_lock());
  TraceLine(&qxemu::emulator().trace, "close", &dev->bridge->serial());
  // The entry from hid_get_device_info() belongs to the handle and becomes invalid here, so
  // callers must not free it. The bridge itself stays and can be opened again with its state
  // intact.
  free_info(dev->info);
  delete dev;
}

int HID_API_EXPORT_CALL hid_get_manufacturer_string(hid_device *dev, wchar_t *string,
                                                    size_t maxlen) {
  if (!dev) return -1;
  Hold hold(qxemu::emulator_lock());
  return copy_string(dev, dev->bridge->config().manufacturer, string, maxlen);
}

int HID_API_EXPORT_CALL hid_get_product_string(hid_device *dev, wchar_t *string, size_t maxlen) {
  if (!dev) return -1;
  Hold hold(qxemu::emulator_lock());
  return copy_string(dev, dev->bridge->config().product, string, maxlen);
}

int HID_API_EXPORT_CALL hid_get_serial_number_string(hid_device *dev, wchar_t *string,
                                                     size_t maxlen) {
  if (!dev) return -1;
  Hold hold(qxemu::emulator_lock());
  return copy_string(dev, dev->bridge->serial(), string, maxlen);
}

struct hid_device_info HID_API_EXPORT *HID_API_CALL hid_get_device_info(hid_device *dev) {
  if (!dev) return nullptr;
  Hold hold(qxemu::emulator_lock());
  if (dev->bridge->unplugged) {
    fail(dev, L"device unplugged");
    return nullptr;
  }
  // Built once and then reused, so repeated calls return the same pointer; after a failed
  // allocation the next call tries again.
  if (!dev->info) dev->info = make_info(*dev->bridge);
  return dev->info;
}

int HID_API_EXPORT_CALL hid_get_indexed_string(hid_device *dev, int, wchar_t *, size_t) {
  if (!dev) return -1;
  Hold hold(qxemu::emulator_lock());
  return fail(dev, L"indexed strings are not supported");
}

HID_API_EXPORT const wchar_t *HID_API_CALL hid_error(hid_device *dev) {
  Hold hold(qxemu::emulator_lock());
  // The pointer leads into a string that a later failure rewrites and, for a handle, hid_close()
  // destroys, so callers should copy the text. Successful calls do not reset it: the last failure
  // stays readable.
  return dev ? dev->error.c_str() : qxemu::emulator().last_error.c_str();
}

HID_API_EXPORT const struct hid_api_version *HID_API_CALL hid_version(void) {
  static const hid_api_version version = {HID_API_VERSION_MAJOR, HID_API_VERSION_MINOR,
                                          HID_API_VERSION_PATCH};
  return &version;
}

HID_API_EXPORT const char *HID_API_CALL hid_version_str(void) { return HID_API_VERSION_STR; }
