#include "timing.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "playback.h"
#include "video/device.h"

namespace winlayer::mmstream::timing {
namespace {

const char* RecordPath() {
  const char* path = std::getenv("WINLAYER_TIMING");
  return path != nullptr && *path != '\0' ? path : nullptr;
}

struct Record {
  std::mutex mutex;
  std::FILE* file = nullptr;
  bool failed = false;
  // The frame drawn last and not yet on the screen; a stream released
  // meanwhile is not kept alive for it.
  std::weak_ptr<Playback> drawnBy;
  clock::Ticks due = 0;
};

Record& TheRecord() {
  static Record* record = new Record;
  return *record;
}

// Line-buffered, so a process that is killed keeps every line written.
std::FILE* OpenLocked(Record& record) {
  if (record.file == nullptr && !record.failed) {
    record.file = std::fopen(RecordPath(), "w");
    if (record.file == nullptr) {
      record.failed = true;
      std::fprintf(stderr, "winlayer: cannot write the timing record \"%s\"\n", RecordPath());
      return nullptr;
    }
    std::setvbuf(record.file, nullptr, _IOLBF, BUFSIZ);
    std::fputs("# due clock sound\n", record.file);
  }
  return record.file;
}

thread_local bool drawing = false;

// A frame reached the device: the one drawn last, if it is not yet on it.
void FrameOnScreen() {
  if (drawing) {
    return;
  }
  Record& record = TheRecord();
  std::shared_ptr<Playback> playback;
  clock::Ticks due = 0;
  {
    std::lock_guard lock(record.mutex);
    playback = record.drawnBy.lock();
    record.drawnBy.reset();
    due = record.due;
  }
  if (!playback) {
    return;
  }
  // Read outside the record's lock: the drawing sample holds the stream's
  // lock while it takes the record's.
  clock::Ticks streamTime = playback->time();
  std::optional<clock::Ticks> sound = playback->soundPosition();
  std::lock_guard lock(record.mutex);
  if (std::FILE* file = OpenLocked(record)) {
    if (sound) {
      std::fprintf(file, "%lld %lld %lld\n", static_cast<long long>(due),
                   static_cast<long long>(streamTime), static_cast<long long>(*sound));
    } else {
      std::fprintf(file, "%lld %lld -\n", static_cast<long long>(due),
                   static_cast<long long>(streamTime));
    }
  }
}

}  // namespace

const bool kRecording = RecordPath() != nullptr;

void FrameDrawn(const std::shared_ptr<Playback>& playback, clock::Ticks due) {
  static std::once_flag observing;
  std::call_once(observing, [] { video::ObservePresents(FrameOnScreen); });
  Record& record = TheRecord();
  std::lock_guard lock(record.mutex);
  record.drawnBy = playback;
  record.due = due;
}

void FramePassedOver(const PassedOver& frame) {
  Record& record = TheRecord();
  std::lock_guard lock(record.mutex);
  if (std::FILE* file = OpenLocked(record)) {
    std::fprintf(
        file, "# passed over %lld: successor %lld, asked %lld, queued %lld, clock %lld, at %lld\n",
        static_cast<long long>(frame.due), static_cast<long long>(frame.successor),
        static_cast<long long>(frame.asked), static_cast<long long>(frame.queued),
        static_cast<long long>(frame.clock), static_cast<long long>(frame.source));
  }
}

DrawScope::DrawScope() { drawing = true; }
DrawScope::~DrawScope() { drawing = false; }

void Reset() {
  Record& record = TheRecord();
  std::lock_guard lock(record.mutex);
  record.drawnBy.reset();
}

}  // namespace winlayer::mmstream::timing
