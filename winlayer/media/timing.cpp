#include "timing.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <optional>

#include "playback.h"
#include "runtime/locks.h"
#include "video/screen.h"

namespace winlayer::media::timing {
namespace {

const char* RecordPath() {
  const char* path = std::getenv("WINLAYER_TIMING");
  return path != nullptr && *path != '\0' ? path : nullptr;
}

struct Record {
  Mutex mutex;
  std::FILE* file GUARDED_BY(mutex) = nullptr;
  bool failed GUARDED_BY(mutex) = false;
  // The frame drawn last and not yet on the screen; a stream released
  // meanwhile is not kept alive for it. Its times on the way are the time
  // source's, and become stream times once the frame is on the screen: the
  // stream's lock, held while it is drawn, keeps the stream's clock out of
  // reach until then.
  std::weak_ptr<Playback> drawnBy GUARDED_BY(mutex);
  clock::Ticks due GUARDED_BY(mutex) = 0;
  clock::Ticks queued GUARDED_BY(mutex) = 0;
  clock::Ticks drawnAt GUARDED_BY(mutex) = 0;
  std::optional<clock::Ticks> sentAt GUARDED_BY(mutex);
};

// A frame that reached the screen, as its line in the record tells of it.
struct Line {
  clock::Ticks due;
  clock::Ticks clock;
  std::optional<clock::Ticks> sound;
  clock::Ticks queued;
  clock::Ticks drawn;
  std::optional<clock::Ticks> sent;
};

Record& TheRecord() {
  static Record* record = new Record;
  return *record;
}

// Line-buffered, so a process that is killed keeps every line written.
std::FILE* OpenLocked(Record& record) REQUIRES(record.mutex) {
  if (record.file == nullptr && !record.failed) {
    record.file = std::fopen(RecordPath(), "w");
    if (record.file == nullptr) {
      record.failed = true;
      std::fprintf(stderr, "winlayer: cannot write the timing record \"%s\"\n", RecordPath());
      return nullptr;
    }
    std::setvbuf(record.file, nullptr, _IOLBF, BUFSIZ);
    std::fputs("# due clock sound queued drawn sent\n", record.file);
  }
  return record.file;
}

// Lines that could not be written (a full disk) are said so once, and the
// record is written no more.
void CheckWritten(Record& record) REQUIRES(record.mutex) {
  if (record.file != nullptr && std::ferror(record.file)) {
    std::fprintf(stderr, "winlayer: cannot write the timing record \"%s\": %s\n", RecordPath(),
                 std::strerror(errno));
    std::fclose(record.file);
    record.file = nullptr;
    record.failed = true;
  }
}

thread_local bool drawing = false;

void PrintTime(std::FILE* file, std::optional<clock::Ticks> time, const char* after) {
  if (time) {
    std::fprintf(file, "%lld%s", static_cast<long long>(*time), after);
  } else {
    std::fprintf(file, "-%s", after);
  }
}

void Print(std::FILE* file, const Line& frame) {
  PrintTime(file, frame.due, " ");
  PrintTime(file, frame.clock, " ");
  PrintTime(file, frame.sound, " ");
  PrintTime(file, frame.queued, " ");
  PrintTime(file, frame.drawn, " ");
  PrintTime(file, frame.sent, "\n");
}

void FrameSent() {
  Record& record = TheRecord();
  MutexLock lock(record.mutex);
  if (!record.drawnBy.expired()) {
    record.sentAt = clock::CurrentTimeSource().now();
  }
}

// A frame reached the device: the one drawn last, if it is not yet on it.
void FrameOnScreen() {
  Record& record = TheRecord();
  std::shared_ptr<Playback> playback;
  Line frame{};
  clock::Ticks drawnAt = 0;
  std::optional<clock::Ticks> sentAt;
  {
    MutexLock lock(record.mutex);
    playback = record.drawnBy.lock();
    record.drawnBy.reset();
    frame.due = record.due;
    frame.queued = record.queued;
    drawnAt = record.drawnAt;
    sentAt = record.sentAt;
  }
  if (!playback) {
    return;
  }
  // Read outside the record's lock: the drawing sample holds the stream's
  // lock while it takes the record's.
  frame.clock = playback->time();
  frame.sound = playback->soundPosition();
  clock::Ticks now = clock::CurrentTimeSource().now();
  frame.drawn = frame.clock - (now - drawnAt);
  if (sentAt) {
    frame.sent = frame.clock - (now - *sentAt);
  }
  MutexLock lock(record.mutex);
  if (std::FILE* file = OpenLocked(record)) {
    Print(file, frame);
    CheckWritten(record);
  }
}

void Observe(video::PresentStage stage) {
  if (drawing) {
    return;
  }
  if (stage == video::PresentStage::Sent) {
    FrameSent();
  } else {
    FrameOnScreen();
  }
}

}  // namespace

const bool kRecording = RecordPath() != nullptr;

void FrameDrawn(const std::shared_ptr<Playback>& playback, clock::Ticks due, clock::Ticks queued) {
  static std::once_flag observing;
  std::call_once(observing, [] { video::ObservePresents(Observe); });
  Record& record = TheRecord();
  MutexLock lock(record.mutex);
  record.drawnBy = playback;
  record.due = due;
  record.queued = queued;
  record.drawnAt = clock::CurrentTimeSource().now();
  record.sentAt.reset();
}

void FramePassedOver(const PassedOver& frame) {
  Record& record = TheRecord();
  MutexLock lock(record.mutex);
  if (std::FILE* file = OpenLocked(record)) {
    std::fprintf(
        file, "# passed over %lld: successor %lld, asked %lld, queued %lld, clock %lld, at %lld\n",
        static_cast<long long>(frame.due), static_cast<long long>(frame.successor),
        static_cast<long long>(frame.asked), static_cast<long long>(frame.queued),
        static_cast<long long>(frame.clock), static_cast<long long>(frame.source));
    CheckWritten(record);
  }
}

DrawScope::DrawScope() { drawing = true; }
DrawScope::~DrawScope() { drawing = false; }

void Reset() {
  Record& record = TheRecord();
  MutexLock lock(record.mutex);
  record.drawnBy.reset();
}

}  // namespace winlayer::media::timing
