// The emulator's trace: one JSON object per line, each line written with
// a single write() so that it survives an abrupt exit of the program.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

typedef struct json_t json_t;

namespace qxemu {

class Trace {
 public:
  Trace();
  ~Trace();
  Trace(const Trace &) = delete;
  Trace &operator=(const Trace &) = delete;

  // Appends to `path` from now on; an empty path turns the trace off.
  bool open(const std::string &path, bool with_reports);
  void close();
  bool enabled() const { return fd_ >= 0; }
  bool with_reports() const { return enabled() && with_reports_; }
  double seconds() const;        // since the trace was opened
  void write_line(json_t *obj);  // takes the reference

 private:
  int fd_ = -1;
  bool with_reports_ = true;
  int64_t start_ns_ = 0;
};

// Builds one line and writes it when it goes out of scope; does nothing
// when the trace is off.
class TraceLine {
 public:
  TraceLine(Trace *trace, const char *ev, const std::string *bridge = nullptr);
  ~TraceLine();
  TraceLine(const TraceLine &) = delete;
  TraceLine &operator=(const TraceLine &) = delete;

  TraceLine &num(const char *key, uint64_t value);
  TraceLine &inum(const char *key, int64_t value);
  TraceLine &real(const char *key, double value);
  TraceLine &str(const char *key, const std::string &value);
  TraceLine &flag(const char *key, bool value);
  TraceLine &hex(const char *key, const uint8_t *bytes, size_t len);
  TraceLine &words(const char *key, const uint32_t *words, size_t count);
  TraceLine &null(const char *key);

 private:
  Trace *trace_;
  json_t *obj_ = nullptr;
};

}  // namespace qxemu
