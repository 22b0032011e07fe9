// JSON-lines trace of everything the program says to the emulated stick.
#include "emu/trace.h"

#include <fcntl.h>
#include <jansson.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace qxemu {

// Writes trace events as JSON lines to an appended file. A TraceLine creates its object only if
// the trace is enabled, its setters add keys and return the line for chaining, and its destructor
// passes the object to Trace::write_line, which serializes and releases it. Times come from the
// monotonic clock, counted from the last open, so changes of the wall clock don't disturb them.
static int64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

Trace::Trace() : start_ns_(now_ns()) {}

Trace::~Trace() { close(); }

bool Trace::open(const std::string &path, bool with_reports) {
  // Closes an earlier file first, so that reopening leaks no descriptor and an empty path leaves
  // the trace off.
  close();
  with_reports_ = with_reports;
  start_ns_ = now_ns();
  if (path.empty()) return true;
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  return fd_ >= 0;
}

void Trace::close() {
  if (fd_ >= 0) ::close(fd_);
  // -1 is what enabled() tests, and it makes a second close harmless.
  fd_ = -1;
}

double Trace::seconds() const { return static_cast<double>(now_ns() - start_ns_) / 1e9; }

void Trace::write_line(json_t *obj) {
  char *text = json_dumps(obj, JSON_COMPACT | JSON_PRESERVE_ORDER | JSON_REAL_PRECISION(12));
  // Released before the null check so that a failed dump doesn't leak the object; text is a
  // separate buffer that the caller frees.
  json_decref(obj);
  if (!text) return;
  std::string line(text);
  free(text);
  line += '\n';
  size_t done = 0;
  // One write normally takes the whole line. A short write continues where it stopped, an
  // interrupted one is retried, and other errors drop the rest of the line.
  while (fd_ >= 0 && done < line.size()) {
    ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

TraceLine::TraceLine(Trace *trace, const char *ev, const std::string *bridge) : trace_(trace) {
  // obj_ stays null here, which turns the setters and the destructor into no-ops.
  if (!trace_ || !trace_->enabled()) return;
  obj_ = json_object();
  json_object_set_new(obj_, "t", json_real(trace_->seconds()));
  json_object_set_new(obj_, "ev", json_string(ev));
  if (bridge) json_object_set_new(obj_, "bridge", json_string(bridge->c_str()));
}

TraceLine::~TraceLine() {
  if (obj_) trace_->write_line(obj_);
}

TraceLine &TraceLine::num(const char *key, uint64_t value) {
  if (obj_) json_object_set_new(obj_, key, json_integer(static_cast<json_int_t>(value)));
  return *this;
}

TraceLine &TraceLine::inum(const char *key, int64_t value) {
  if (obj_) json_object_set_new(obj_, key, json_integer(value));
  return *this;
}

TraceLine &TraceLine::real(const char *key, double value) {
  if (obj_) json_object_set_new(obj_, key, json_real(value));
  return *this;
}

TraceLine &TraceLine::str(const char *key, const std::string &value) {
  // The explicit length keeps embedded zero bytes. Text that is not valid UTF-8 yields no JSON
  // string, and the key is then left out.
  if (obj_) json_object_set_new(obj_, key, json_stringn(value.data(), value.size()));
  return *this;
}

TraceLine &TraceLine::flag(const char *key, bool value) {
  if (obj_) json_object_set_new(obj_, key, json_boolean(value));
  return *this;
}

TraceLine &TraceLine::hex(const char *key, const uint8_t *bytes, size_t len) {
  if (!obj_) return *this;
  static const char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(len * 2);
  for (size_t i = 0; i < len; i++) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return str(key, text);
}

TraceLine &TraceLine::words(const char *key, const uint32_t *words, size_t count) {
  if (!obj_) return *this;
  json_t *list = json_array();
  for (size_t i = 0; i < count; i++) json_array_append_new(list, json_integer(words[i]));
  // Hands the list's reference to the object, so it needs no release here.
  json_object_set_new(obj_, key, list);
  return *this;
}

TraceLine &TraceLine::null(const char *key) {
  if (obj_) json_object_set_new(obj_, key, json_null());
  return *this;
}

}  // namespace qxemu
