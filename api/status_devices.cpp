// The device commands: "notify" (health and fault counters) and
// "devdetails" (driver and model), one record per device.
#include "api/commands.h"

#include "engine/mining/device.h"
#include "engine/run/globals.h"
#include "engine/mining/mining.h"
#include "support/shared.h"

// Answers both commands through one shared loop: each handler gives device_records a message code,
// a section name and a record builder. The loop writes the status message, opens the section, has
// the builder turn each usable device into a field list, and prints that list before going on to
// the next. Fault times, reasons and counts change while mining runs, so they are loaded
// atomically and no lock is taken here.
static const char *reason_text(const struct qxpu_info *qxpu)
{
	static const char *const texts[] = {
		"Thread failed to init",       "Thread got zero hashes",
		"Thread failed to queue work", "Device idle for 60s",
		"Device dead - idle for 600s", "Device failed to start",
		"Device over heated",          "Device reached thermal cutoff",
		"Device comms error",
	};
	// A zero time means no fault was recorded. This has to be tested first, because reason 0 is a
	// valid index and would read as "Thread failed to init".
	if (load_shared(qxpu->last_not_well) == 0)
		return "None";
	int reason = load_shared(qxpu->not_well_reason);
	// The reason is used directly as an index, so the order of texts must match the reason codes.
	// The nine texts take 0 to 8; -1 or 9 gets the fallback instead of reading outside the array.
	if (reason < 0 || reason >= (int)(sizeof(texts) / sizeof(texts[0])))
		return "Unknown reason - code bug";
	return texts[reason];
}

// Indexed by the same reason number as reason_counts. A new reason needs its label at the matching
// place, or its count is printed under the wrong name or with a null one.
static const char *const reason_labels[DEV_REASON_COUNT] = {
	"*Thread Fail Init",   "*Thread Zero Hash", "*Thread Fail Queue", "*Dev Sick Idle 60s",
	"*Dev Dead Idle 600s", "*Dev Nostart",      "*Dev Over Heat",     "*Dev Thermal Cutoff",
	"*Dev Comms Error",    "*Dev Throttle",
};

static api_field *notify_record(struct qxpu_info *qxpu, int index)
{
	api_field *root = nullptr;
	root = api_add_int(root, "NOTIFY", &index, true);
	root = api_add_string(root, "Name", qxpu->drv->name, false);
	root = api_add_int(root, "ID", &qxpu->device_id, false);
	// The mining thread and the watchdog change these while mining goes
	// on, atomically and without a lock: each is read once, atomically.
	time_t well = load_shared(qxpu->last_well);
	time_t not_well = load_shared(qxpu->last_not_well);
	root = api_add_time(root, "Last Well", &well, true);
	root = api_add_time(root, "Last Not Well", &not_well, true);
	root = api_add_string(root, "Reason Not Well", reason_text(qxpu), false);
	for (int r = 0; r < DEV_REASON_COUNT; r++) {
		int count = load_shared(qxpu->reason_counts[r]);
		root = api_add_int(root, reason_labels[r], &count, true);
	}
	return root;
}

static api_field *details_record(struct qxpu_info *qxpu, int index)
{
	api_field *root = nullptr;
	root = api_add_int(root, "DEVDETAILS", &index, true);
	root = api_add_string(root, "Name", qxpu->drv->name, false);
	root = api_add_int(root, "ID", &qxpu->device_id, false);
	root = api_add_string(root, "Driver", qxpu->drv->driver_name, false);
	root = api_add_const(root, "Kernel", qxpu->kernel ? qxpu->kernel : "", false);
	root = api_add_const(root, "Model", qxpu->model ? qxpu->model : "", false);
	root = api_add_const(root, "Device Path", qxpu->device_path ? qxpu->device_path : "",
			     false);
	return root;
}

static void device_records(api_reply *reply, int code, const char *section, bool isjson,
			   api_field *(*record)(struct qxpu_info *, int))
{
	// With no devices the reply is message 10 alone; no section is opened, so there is none to
	// close.
	if (total_devices == 0) {
		message(reply, 10, 0, nullptr, isjson);
		return;
	}
	message(reply, code, 0, nullptr, isjson);
	bool io_open = open_section(reply, section, isjson, false);
	bool first = true;
	for (int i = 0; i < total_devices; i++) {
		struct qxpu_info *qxpu = get_devices(i);
		if (!qxpu || !qxpu->drv)
			continue;
		// Whether a record follows another depends on first, not on i: if device 0 is skipped,
		// device 1 is the first record printed and must not be treated as a follower.
		print_data(record(qxpu, i), reply, isjson, isjson && !first);
		first = false;
	}
	reply->close |= io_open;
}

void notify(api_reply *reply, char *, bool isjson, char)
{
	device_records(reply, 60, "NOTIFY", isjson, notify_record);
}

void devdetails(api_reply *reply, char *, bool isjson, char)
{
	device_records(reply, 69, "DEVDETAILS", isjson, details_record);
}
