/*
 * Turns traced calls into lines of text and passes them to a file, to memory or to both. A
 * TracedCall takes a place in a queue when it is built and adds its result through complete; its
 * line leaves the queue once those before it have finished. Lines then go through a fold that
 * joins identical neighbours, so the newest one is held back until a different line or a flush
 * follows. One mutex guards the queue, the fold and the outputs, while an atomic flag tells
 * callers beforehand whether there is an output.
 */
#include "trace.h"

#include <atomic>
#include <cinttypes>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <deque>
#include <map>
#include <vector>

#include "faults.h"
#include "runtime/locks.h"
#include "winlayer/trace.h"

namespace winlayer::trace {
namespace {

struct PendingLine {
  std::string text;
  bool finished = false;
};

// Lines are handed on in the order the calls began; a call that is still
// running holds back the lines of the calls it made.
class Trace {
 public:
  Trace() {
    if (const char* path = std::getenv("WINLAYER_TRACE")) {
      openFile(path);
    }
  }
  ~Trace() { flushAll(); }

  // Relaxed order is enough: the flag is only a hint, and what a line touches is guarded by the
  // mutex.
  bool active() const { return active_.load(std::memory_order_relaxed); }

  // The slot stays valid while earlier lines leave, since end raises firstSlot_ with each one
  // popped. With firstSlot_ 5 and two lines pending, a third gets 5 + 3 - 1 = 7, which end finds
  // at index 2.
  std::size_t begin(std::string text) {
    MutexLock lock(mutex_);
    pending_.push_back({std::move(text), false});
    return firstSlot_ + pending_.size() - 1;
  }

  void end(std::size_t slot, const std::string& suffix) {
    MutexLock lock(mutex_);
    PendingLine& line = pending_[slot - firstSlot_];
    line.text += suffix;
    line.finished = true;
    // If slot 0 calls slot 1, slot 1 ends first but stops here behind the unfinished front; when
    // slot 0 ends, both go out, 0 before 1.
    while (!pending_.empty() && pending_.front().finished) {
      emit(std::move(pending_.front().text));
      pending_.pop_front();
      ++firstSlot_;
    }
  }

  // "-" selects stderr, and an empty path leaves the trace without a file. Calls still pending are
  // written to the new output.
  void openFile(const std::string& path) {
    MutexLock lock(mutex_);
    // The open run belongs to the old file, so it is flushed before closing; path_ changes after
    // closeFile, whose error message names the old path.
    flushFolded();
    closeFile();
    path_ = path;
    if (path == "-") {
      file_ = stderr;
    } else if (!path.empty()) {
      file_ = std::fopen(path.c_str(), "w");
      if (file_ == nullptr) {
        std::fprintf(stderr, "winlayer: cannot write the trace to %s\n", path.c_str());
      }
    }
    updateActive();
  }

  void setCapture(bool enabled) {
    MutexLock lock(mutex_);
    // Flushed under the old setting, so that lines emitted before the switch are kept or dropped
    // as it was then.
    flushFolded();
    capture_ = enabled;
    updateActive();
  }

  std::vector<std::string> captured() {
    MutexLock lock(mutex_);
    std::vector<std::string> lines = captured_;
    // The open run is added as it stands but not flushed: asking for the lines must not split a
    // run in the file.
    if (repeats_ > 0) {
      lines.push_back(folded());
    }
    return lines;
  }

  void clearCaptured() {
    MutexLock lock(mutex_);
    // Flushing first sends the open run to the file and keeps it from turning up in the cleared
    // list later.
    flushFolded();
    captured_.clear();
  }

 private:
  // A run of identical lines (an idle loop polling an empty queue) is
  // written once, with its count.
  void emit(std::string text) REQUIRES(mutex_) {
    if (repeats_ > 0 && text == last_) {
      ++repeats_;
      return;
    }
    flushFolded();
    last_ = std::move(text);
    repeats_ = 1;
  }

  std::string folded() const REQUIRES(mutex_) {
    return repeats_ > 1 ? last_ + " [x" + std::to_string(repeats_) + "]" : last_;
  }

  void flushFolded() REQUIRES(mutex_) {
    if (repeats_ == 0) {
      return;
    }
    std::string line = folded();
    if (file_ != nullptr) {
      std::fprintf(file_, "%s\n", line.c_str());
      // Flushing after each line brings out a write error at once. stderr is exempt because
      // writeFailed closes the file it gives up.
      if ((std::fflush(file_) != 0 || std::ferror(file_)) && file_ != stderr) {
        writeFailed();
      }
    }
    if (capture_) {
      captured_.push_back(line);
    }
    repeats_ = 0;
    last_.clear();
  }

  void flushAll() {
    MutexLock lock(mutex_);
    for (PendingLine& line : pending_) {
      // Going through emit keeps these lines in call order and folds them like the others.
      emit(line.finished ? line.text : line.text + " = (unfinished)");
    }
    pending_.clear();
    flushFolded();
    closeFile();
    updateActive();
  }

  // A file that can no longer be written (a full disk) is said so once, and
  // written no more.
  void writeFailed() REQUIRES(mutex_) {
    std::fprintf(stderr, "winlayer: cannot write the trace to %s: %s\n", path_.c_str(),
                 std::strerror(errno));
    std::fclose(file_);
    file_ = nullptr;
    updateActive();
  }

  void closeFile() REQUIRES(mutex_) {
    // fclose can still report a failed write of buffered data, so its result is checked too.
    if (file_ != nullptr && file_ != stderr && std::fclose(file_) != 0) {
      std::fprintf(stderr, "winlayer: cannot write the trace to %s: %s\n", path_.c_str(),
                   std::strerror(errno));
    }
    file_ = nullptr;
  }

  // Must follow every change of file_ or capture_; closeFile leaves this to its callers.
  void updateActive() REQUIRES(mutex_) { active_ = file_ != nullptr || capture_; }

  Mutex mutex_;
  // Read without the mutex, to skip formatting a call nobody records.
  std::atomic<bool> active_{false};
  std::FILE* file_ GUARDED_BY(mutex_) = nullptr;
  std::string path_ GUARDED_BY(mutex_);  // the file's, for what is said of it
  bool capture_ GUARDED_BY(mutex_) = false;
  std::deque<PendingLine> pending_ GUARDED_BY(mutex_);
  // The slot number of the line at the front of pending_.
  std::size_t firstSlot_ GUARDED_BY(mutex_) = 0;
  std::vector<std::string> captured_ GUARDED_BY(mutex_);
  std::string last_ GUARDED_BY(mutex_);
  // Length of the open run held in last_; 0 means there is none.
  int repeats_ GUARDED_BY(mutex_) = 0;
};

Trace& TheTrace() {
  static Trace trace;
  return trace;
}

std::map<std::vector<unsigned char>, std::string>& GuidNames() {
  static std::map<std::vector<unsigned char>, std::string> names;
  return names;
}

// The raw bytes serve as the key because GUID has no ordering of its own for the map.
std::vector<unsigned char> GuidKey(const GUID& guid) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&guid);
  return std::vector<unsigned char>(bytes, bytes + sizeof(GUID));
}

// Counted on whichever thread made the call.
std::atomic<int> releasedCalls{0};

}  // namespace

std::string FormatArg(const char* text) {
  if (text == nullptr) {
    return "NULL";
  }
  // Such a pointer is a small integer identifier, not an address, and must not be read: 101 is
  // shown as "#101".
  if (IS_INTRESOURCE(text)) {
    return "#" + std::to_string(reinterpret_cast<std::uintptr_t>(text));
  }
  std::string quoted = "\"";
  for (const char* c = text; *c != '\0'; ++c) {
    switch (*c) {
      case '\n':
        quoted += "\\n";
        break;
      case '"':
        quoted += "\\\"";
        break;
      case '\\':
        quoted += "\\\\";
        break;
      default:
        quoted += *c;
    }
  }
  return quoted + "\"";
}

std::string FormatArg(const WCHAR* text) {
  if (text == nullptr) {
    return "NULL";
  }
  // Shown as UTF-8 of the code units below U+0080, the rest as \uXXXX.
  std::string quoted = "L\"";
  for (const WCHAR* c = text; *c != 0; ++c) {
    if (*c < 0x80) {
      quoted += static_cast<char>(*c);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof(escape), "\\u%04X", static_cast<unsigned>(*c));
      quoted += escape;
    }
  }
  return quoted + "\"";
}

std::string FormatArg(const void* pointer) {
  if (pointer == nullptr) {
    return "NULL";
  }
  return FormatArg(Hex{reinterpret_cast<std::uintptr_t>(pointer)});
}

std::string FormatArg(Hex value) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%" PRIx64, value.value);
  return text;
}

std::string FormatSigned(std::int64_t value) { return std::to_string(value); }
std::string FormatUnsigned(std::uint64_t value) { return std::to_string(value); }

std::string FormatArg(const GUID& guid) {
  auto known = GuidNames().find(GuidKey(guid));
  if (known != GuidNames().end()) {
    return known->second;
  }
  char text[48];
  std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                guid.Data1, guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2],
                guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return text;
}

std::string FormatArg(const GUID* guid) { return guid == nullptr ? "NULL" : FormatArg(*guid); }

std::string FormatArg(const RECT* rect) {
  if (rect == nullptr) {
    return "NULL";
  }
  return "{" + std::to_string(rect->left) + ", " + std::to_string(rect->top) + ", " +
         std::to_string(rect->right) + ", " + std::to_string(rect->bottom) + "}";
}

std::string FormatArg(const POINT* point) {
  if (point == nullptr) {
    return "NULL";
  }
  return "{" + std::to_string(point->x) + ", " + std::to_string(point->y) + "}";
}

std::string FormatArg(const DDSURFACEDESC* desc) {
  if (desc == nullptr) {
    return "NULL";
  }
  const DDPIXELFORMAT& format = desc->ddpfPixelFormat;
  char text[256];
  std::snprintf(text, sizeof(text),
                "{dwSize=%u, dwFlags=0x%x, dwHeight=%u, dwWidth=%u, ddpfPixelFormat={dwSize=%u, "
                "dwFlags=0x%x, dwRGBBitCount=%u, masks=0x%x/0x%x/0x%x}, ddsCaps=0x%x}",
                desc->dwSize, desc->dwFlags, desc->dwHeight, desc->dwWidth, format.dwSize,
                format.dwFlags, format.dwRGBBitCount, format.dwRBitMask, format.dwGBitMask,
                format.dwBBitMask, desc->ddsCaps.dwCaps);
  return text;
}

bool Active() { return TheTrace().active(); }

void NameGuid(const GUID& guid, const char* name) { GuidNames()[GuidKey(guid)] = name; }

// Capture goes off first, so that a call ending on another thread between the two steps cannot add
// a line after the clearing.
void Reset() {
  TheTrace().setCapture(false);
  TheTrace().clearCaptured();
}

// The fault is matched even when nothing is traced, since Match counts the calls and a "#N" rule
// must hit the same call either way. An untraced call is marked finished at once because it has no
// slot to complete.
TracedCall::TracedCall(const char* name, std::string arguments)
    : name_(name), slot_(0), fault_(faults::Match(name)) {
  if (TheTrace().active()) {
    slot_ = TheTrace().begin(std::string(name) + "(" + arguments + ")");
  } else {
    finished_ = true;
  }
}

// A call left without finish, as by an exception, is closed here without a result; otherwise its
// line would hold back all later ones.
TracedCall::~TracedCall() {
  if (!finished_) {
    complete(0, "");
  }
}

// A null text shows the result in hex, an empty one shows no result, and other text stands in its
// place. Only the first completion counts: afterwards the slot may already have left the queue.
void TracedCall::complete(std::uint64_t result, const char* text) {
  if (finished_) {
    return;
  }
  finished_ = true;
  std::string suffix;
  if (text == nullptr) {
    suffix = " = " + FormatArg(Hex{result});
  } else if (*text != '\0') {
    suffix = std::string(" = ") + text;
  }
  if (fault_) {
    suffix += " [fault]";
  }
  TheTrace().end(slot_, suffix);
}

// The count and the message on stderr do not depend on tracing.
HRESULT TracedCall::finishReleased() {
  ++releasedCalls;
  std::fprintf(stderr, "winlayer: %s called through a released reference\n", name_);
  complete(0, "released reference");
  return E_UNEXPECTED;
}

}  // namespace winlayer::trace

namespace winlayer {

void SetTraceFile(const std::string& path) { trace::TheTrace().openFile(path); }
void SetTraceCapture(bool enabled) { trace::TheTrace().setCapture(enabled); }
std::vector<std::string> CapturedTrace() { return trace::TheTrace().captured(); }
void ClearCapturedTrace() { trace::TheTrace().clearCaptured(); }
// Counts from the start of the process; Reset does not touch it.
int ReleasedReferenceCalls() { return trace::releasedCalls; }

}  // namespace winlayer
