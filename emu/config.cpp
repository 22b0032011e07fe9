// Reads the emulator configuration from JSON; every key is checked, so a
// misspelt setting is an error rather than a silently ignored default.
#include "emu/config.h"

#include <jansson.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>

namespace qxemu {

namespace {

// Turns a JSON text or file into a Config by laying the given keys over defaults. parse_config
// starts from default_config, loads the document and hands its root to a Reader, which walks down
// from the root to bridges and their faults. Every Reader method returns false on the first
// problem, and the message goes into one shared error string. Absent keys leave their targets
// alone, so a target must hold its default before it is read. The names below stand in the order
// of FaultKind, because an index into them is cast to a kind and back.
const char *const kFaultNames[] = {"busy",       "bus_unavailable", "short_count",
                                   "write_fail", "read_fail",       "unplug",
                                   "stall",      "dead_chip",       "invalid_nonce"};

using JsonPtr = std::unique_ptr<json_t, decltype(&json_decref)>;

struct Reader {
  std::string &error;
  bool fail(const std::string &what) {
    // Only the first message is kept, so the most specific one survives when a caller fails again
    // on the way out. An unknown key in "window" is still reported by name, although top() then
    // fails with its own general message.
    if (error.empty()) error = what;
    return false;
  }
  bool only_keys(json_t *obj, const char *where, std::initializer_list<const char *> keys) {
    const char *key;
    json_t *value;
    json_object_foreach(obj, key, value) {
      bool known = false;
      for (const char *k : keys) known = known || std::strcmp(k, key) == 0;
      if (!known) return fail(std::string("unknown key \"") + key + "\" in " + where);
    }
    return true;
  }
  // Integers may be JSON numbers or strings ("0xef8b187d", "123").
  bool number(json_t *v, const char *name, uint64_t max, uint64_t &out) {
    if (json_is_integer(v)) {
      json_int_t n = json_integer_value(v);
      // The sign is tested before the cast: -1 would become the largest uint64_t and pass when max
      // is UINT64_MAX.
      if (n < 0 || static_cast<uint64_t>(n) > max) return fail(std::string(name) + " out of range");
      out = static_cast<uint64_t>(n);
      return true;
    }
    if (json_is_string(v)) {
      const char *s = json_string_value(v);
      char *end = nullptr;
      errno = 0;
      // Base 0 takes the base from the prefix: "0x10" is 16, "010" is 8 and "10" is 10.
      unsigned long long n = std::strtoull(s, &end, 0);
      // strtoull reports no error for an empty string (0) or for "-1" (it wraps to the largest
      // value), so both need their own test. *end catches trailing characters, errno a value too
      // large for 64 bits.
      if (*s == '\0' || *s == '-' || *end != '\0' || errno || n > max)
        return fail(std::string(name) + " is not a number in range");
      out = n;
      return true;
    }
    return fail(std::string(name) + " must be a number");
  }
  // An absent key succeeds and leaves `out` as it was. A JSON null counts as present and fails in
  // number().
  bool opt_number(json_t *obj, const char *key, uint64_t max, uint64_t &out) {
    json_t *v = json_object_get(obj, key);
    return !v || number(v, key, max, out);
  }
  bool opt_int(json_t *obj, const char *key, int max, int &out) {
    // Seeded with the current value, so that an absent key writes the same number back.
    uint64_t n = static_cast<uint64_t>(out);
    if (!opt_number(obj, key, static_cast<uint64_t>(max), n)) return false;
    out = static_cast<int>(n);
    return true;
  }
  // Takes JSON integers and reals but, unlike number(), no strings. It checks no range; the
  // callers do that.
  bool opt_real(json_t *obj, const char *key, double &out) {
    json_t *v = json_object_get(obj, key);
    if (!v) return true;
    if (!json_is_number(v)) return fail(std::string(key) + " must be a number");
    out = json_number_value(v);
    return true;
  }
  bool opt_string(json_t *obj, const char *key, std::string &out) {
    json_t *v = json_object_get(obj, key);
    // Here null means the same as an absent key, and the default stays.
    if (!v || json_is_null(v)) return true;
    if (!json_is_string(v)) return fail(std::string(key) + " must be a string");
    out = json_string_value(v);
    return true;
  }
  bool opt_bool(json_t *obj, const char *key, bool &out) {
    json_t *v = json_object_get(obj, key);
    if (!v) return true;
    if (!json_is_boolean(v)) return fail(std::string(key) + " must be true or false");
    out = json_is_true(v);
    return true;
  }
  // A string key whose value must be one of `names`; out = its index.
  bool opt_choice(json_t *obj, const char *key, std::initializer_list<const char *> names,
                  int &out) {
    std::string s;
    // Absence is tested here because opt_string also accepts null. A null leaves `s` empty,
    // matches no name and ends as a bad value.
    if (!json_object_get(obj, key)) return true;
    if (!opt_string(obj, key, s)) return false;
    int i = 0;
    for (const char *n : names) {
      if (s == n) {
        out = i;
        return true;
      }
      i++;
    }
    return fail(std::string("bad value \"") + s + "\" for " + key);
  }

  bool fault(json_t *obj, FaultSetting &f) {
    if (!json_is_object(obj)) return fail("a fault must be an object");
    if (!only_keys(obj, "a fault", {"kind", "from", "every", "rate", "seed", "count", "chip"}))
      return false;
    std::string kind;
    if (!opt_string(obj, "kind", kind)) return false;
    bool found = false;
    for (size_t i = 0; i < sizeof kFaultNames / sizeof *kFaultNames; i++)
      if (kind == kFaultNames[i]) {
        // The index becomes the kind, which holds only while the name table and the enum have the
        // same order.
        f.kind = static_cast<FaultKind>(i);
        found = true;
      }
    if (!found) return fail("unknown fault kind \"" + kind + "\"");
    // These flags record presence, not value, so "rate": 0 still counts as the chosen trigger and
    // is then refused by the range check.
    bool has_from = json_object_get(obj, "from"), has_every = json_object_get(obj, "every");
    bool has_rate = json_object_get(obj, "rate");
    // The flags add up as 0 or 1 each: "from" together with "every" gives 2 and is refused, and so
    // is a fault with none of them, which gives 0.
    if (has_from + has_every + has_rate != 1)
      return fail("a fault needs exactly one of \"from\", \"every\" and \"rate\"");
    if (json_object_get(obj, "seed") && !has_rate) return fail("\"seed\" goes with \"rate\"");
    f.every = has_every;
    if (has_rate) {
      if (!opt_real(obj, "rate", f.rate) || !opt_number(obj, "seed", UINT64_MAX, f.seed))
        return false;
      if (!(f.rate > 0.0 && f.rate <= 1.0))
        return fail("a fault rate must be above 0 and at most 1");
    } else {
      if (!opt_number(obj, has_every ? "every" : "from", UINT64_MAX, f.n)) return false;
      // FaultSet takes the event count modulo n for "every", so a zero here would become a
      // division by zero there.
      if (f.n == 0) return fail("fault counts start at 1");
    }
    // Without "count" the limit stays 0, which FaultSet reads as no limit.
    return opt_number(obj, "count", UINT64_MAX, f.limit) && opt_int(obj, "chip", 1 << 20, f.chip);
  }

  bool bridge(json_t *obj, size_t index, BridgeConfig &b) {
    if (!json_is_object(obj)) return fail("a bridge must be an object");
    if (!only_keys(obj, "a bridge",
                   {"serial", "path", "manufacturer", "product", "openable", "wiring", "chips",
                    "absent", "switch_every", "switch_ms", "switching", "hash_rate", "time_scale",
                    "posting", "drift", "drift_period_s", "rerun", "transfer", "faults"}))
      return false;
    char name[32];
    // The names come from the position in the list, so unnamed bridges stay distinct: index 0
    // gives "EMU0001" and "emu-hidraw0", index 1 "EMU0002" and "emu-hidraw1". They are set before
    // the keys are read, so that "serial" and "path" can replace them.
    std::snprintf(name, sizeof name, "EMU%04zu", index + 1);
    b.serial = name;
    std::snprintf(name, sizeof name, "emu-hidraw%zu", index);
    b.path = name;
    b.manufacturer = "quoxel emu";
    b.product = "USB-SPI bridge";
    // opt_choice yields an index, which is cast to its enum further down. The zeros pick the first
    // name of each list, so each list must keep the order of its enum.
    int wiring = 0, absent = 0, transfer = 0, switching = 0, posting = 0, rerun = 0;
    bool ok =
        opt_string(obj, "serial", b.serial) && opt_string(obj, "path", b.path) &&
        opt_string(obj, "manufacturer", b.manufacturer) && opt_string(obj, "product", b.product) &&
        opt_bool(obj, "openable", b.openable) &&
        opt_choice(obj, "wiring", {"ok", "gp5_low", "gp5_high", "gp5_inverted"}, wiring) &&
        opt_int(obj, "chips", 1 << 20, b.chips) &&
        opt_choice(obj, "absent", {"echo", "zero", "ones"}, absent) &&
        opt_int(obj, "switch_every", 1 << 30, b.switch_every) &&
        opt_int(obj, "switch_ms", 1 << 30, b.switch_ms) &&
        opt_choice(obj, "transfer", {"simple", "two_phase"}, transfer) &&
        opt_choice(obj, "switching", {"writes", "real_time"}, switching) &&
        opt_real(obj, "hash_rate", b.hash_rate) && opt_real(obj, "time_scale", b.time_scale) &&
        opt_choice(obj, "posting", {"at_end", "when_found"}, posting) &&
        opt_real(obj, "drift", b.drift) && opt_real(obj, "drift_period_s", b.drift_period_s) &&
        opt_choice(obj, "rerun", {"same_slots", "other_slots"}, rerun);
    if (!ok) return false;
    if (b.switch_every < 1) return fail("switch_every must be at least 1");
    b.switching = static_cast<Switching>(switching);
    bool real_time = b.switching == Switching::real_time;
    // What counts is that the key is present, not that it differs from the default: "drift": 0 is
    // refused too unless the bridge switches in real time.
    for (const char *key :
         {"hash_rate", "time_scale", "posting", "drift", "drift_period_s", "rerun"})
      if (!real_time && json_object_get(obj, key))
        return fail(std::string(key) + " needs \"switching\": \"real_time\"");
    for (const char *key : {"switch_every", "switch_ms"})
      if (real_time && json_object_get(obj, key))
        return fail(std::string(key) + " does not go with \"switching\": \"real_time\"");
    if (!(b.hash_rate > 0.0) || !(b.time_scale > 0.0))
      return fail("hash_rate and time_scale must be above 0");
    // Below 1, the shortest job time, (1 - drift) times the undisturbed one, stays above zero: a
    // drift of 0.2 swings between 0.8 and 1.2 times.
    if (!(b.drift >= 0.0 && b.drift < 1.0)) return fail("drift must be at least 0 and below 1");
    if (!(b.drift_period_s > 0.0)) return fail("drift_period_s must be above 0");
    b.posting = static_cast<Posting>(posting);
    b.rerun = static_cast<Rerun>(rerun);
    b.wiring = static_cast<Wiring>(wiring);
    b.absent = static_cast<Absent>(absent);
    b.transfer = static_cast<TransferMode>(transfer);
    json_t *faults = json_object_get(obj, "faults");
    if (faults && !json_is_array(faults)) return fail("faults must be a list");
    size_t i;
    json_t *item;
    // With no "faults" key the pointer is null; jansson gives a null array size 0, so the loop
    // does not run.
    json_array_foreach(faults, i, item) {
      FaultSetting f;
      if (!fault(item, f)) return false;
      b.faults.push_back(f);
    }
    return true;
  }

  bool top(json_t *root, Config &c) {
    if (!json_is_object(root)) return fail("the configuration must be a JSON object");
    if (!only_keys(root, "the configuration",
                   {"bridges", "hints", "window", "search_threads", "latency_us", "spi_clock",
                    "trace", "trace_reports"}))
      return false;
    json_t *bridges = json_object_get(root, "bridges");
    if (bridges) {
      if (!json_is_array(bridges)) return fail("bridges must be a list");
      // A given list replaces the default bridge instead of adding to it, so an empty list leaves
      // no bridge at all.
      c.bridges.clear();
      size_t i;
      json_t *item;
      json_array_foreach(bridges, i, item) {
        BridgeConfig b;
        if (!bridge(item, i, b)) return false;
        c.bridges.push_back(b);
      }
    }
    json_t *hints = json_object_get(root, "hints");
    if (hints) {
      if (!json_is_array(hints)) return fail("hints must be a list");
      // As with the bridges, a given list drops the default hint; "hints": [] tests none.
      c.hints.clear();
      size_t i;
      json_t *item;
      json_array_foreach(hints, i, item) {
        uint64_t n;
        if (!number(item, "a hint", UINT32_MAX, n)) return false;
        c.hints.push_back(static_cast<uint32_t>(n));
      }
    }
    json_t *window = json_object_get(root, "window");
    if (window) {
      if (!json_is_object(window) || !only_keys(window, "window", {"start", "count"}))
        return fail("window must be {\"start\": N, \"count\": N}");
      uint64_t start = c.window_start;
      // The count may reach 2^32, the whole nonce space, which is one more than a uint32_t holds.
      // The start must fit 32 bits, so the cast below loses nothing.
      if (!opt_number(window, "start", UINT32_MAX, start) ||
          !opt_number(window, "count", 1ull << 32, c.window_count))
        return false;
      c.window_start = static_cast<uint32_t>(start);
    }
    bool ok = opt_int(root, "search_threads", 256, c.search_threads) &&
              opt_int(root, "latency_us", 10000000, c.latency_us) &&
              opt_bool(root, "spi_clock", c.spi_clock) && opt_string(root, "trace", c.trace) &&
              opt_bool(root, "trace_reports", c.trace_reports);
    if (!ok) return false;
    // The search threads cover their parts side by side, so there is no
    // moment at which a job's search reaches one of their nonces.
    for (const BridgeConfig &b : c.bridges)
      if (b.posting == Posting::when_found && c.search_threads > 0)
        return fail("\"posting\": \"when_found\" does not go with \"search_threads\"");
    return true;
  }
};

}  // namespace

// Indexes the table without a range check, so `kind` must be one of the declared enumerators.
const char *fault_kind_name(FaultKind kind) { return kFaultNames[static_cast<int>(kind)]; }

Config default_config() {
  Config c;
  std::string unused;
  Reader reader{unused};
  BridgeConfig b;
  json_t *empty = json_object();
  // An empty object runs through the same code as a configured bridge, so the default bridge gets
  // its names and strings from one place. No key is present and the preset values meet every
  // check, so the result is not looked at.
  reader.bridge(empty, 0, b);
  // json_object() returned a reference owned here. The bridge holds its own strings, so nothing in
  // it depends on the object.
  json_decref(empty);
  c.bridges.push_back(b);
  c.hints.push_back(0xef8b187du);
  return c;
}

bool parse_config(const char *text, Config &out, std::string &error) {
  // `out` is overwritten before anything is parsed. After a failure it holds the defaults plus
  // whatever was read up to the error, so callers must go by the return value.
  out = default_config();
  // Needed because Reader::fail writes only into an empty string; an old message would hide the
  // new one.
  error.clear();
  while (text && std::isspace(static_cast<unsigned char>(*text))) text++;
  if (!text || !*text) return true;
  json_error_t jerr;
  // Only a leading '{' marks inline JSON. Any other text, even one starting with '[', is taken as
  // a file name. The pointer releases the document on every return below.
  JsonPtr root(*text == '{' ? json_loads(text, 0, &jerr) : json_load_file(text, 0, &jerr),
               json_decref);
  if (!root) {
    char buf[300];
    // Malformed JSON and a file that cannot be opened both end here, since jansson returns null
    // for either. snprintf cuts a message that does not fit, as a long file name could make it.
    std::snprintf(buf, sizeof buf, "%s:%d: %s", *text == '{' ? "<json>" : text, jerr.line,
                  jerr.text);
    error = buf;
    return false;
  }
  Reader reader{error};
  return reader.top(root.get(), out);
}

}  // namespace qxemu
