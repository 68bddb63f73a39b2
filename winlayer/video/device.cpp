#include "device.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <utility>

#include "headless_device.h"
#include "runtime/locks.h"

namespace winlayer::video {
namespace {

// Observers are added, never removed, and are called without a lock: one
// may take locks of its own that a presenting thread already holds. An
// entry is written with adding held, before count takes it in (release),
// and read without the lock below count (acquire).
struct PresentObservers {
  Mutex adding;
  std::array<void (*)(PresentStage), 4> list{};
  std::atomic<std::size_t> count{0};
};

PresentObservers& Observers() {
  // Never deleted, so it stays usable while static objects are destroyed at exit.
  static PresentObservers* observers = new PresentObservers;
  return *observers;
}

void Tell(PresentStage stage) {
  PresentObservers& observers = Observers();
  std::size_t count = observers.count.load(std::memory_order_acquire);
  for (std::size_t i = 0; i < count; ++i) {
    observers.list[i](stage);
  }
}

// The device of the process. It changes with the mutex held, and what
// reaches it from any thread (WakeDevice, the memory calls) reads it with
// the mutex held; the program's threads read it without, since only they
// change it (made at the first use, replaced only by tests).
struct DeviceSlot {
  Mutex mutex;
  std::unique_ptr<Device> device GUARDED_BY(mutex);

  // The program's threads' read (see above).
  Device* programsRead() NO_THREAD_SAFETY_ANALYSIS { return device.get(); }
};

// The slot itself is never destroyed: a thread may still post (and wake the
// device) while the process exits. The device goes at exit as a static made
// with the slot would, taken out with the mutex held, so that a wake-up
// meanwhile finds no device rather than a freed one.
class DeviceAtExit {
 public:
  explicit DeviceAtExit(DeviceSlot& slot) : slot_(slot) {}
  ~DeviceAtExit() {
    std::unique_ptr<Device> gone;
    MutexLock lock(slot_.mutex);
    gone = std::move(slot_.device);
  }
  DeviceAtExit(const DeviceAtExit&) = delete;
  DeviceAtExit& operator=(const DeviceAtExit&) = delete;

 private:
  DeviceSlot& slot_;
};

DeviceSlot& Slot() {
  static DeviceSlot* slot = new DeviceSlot;
  static DeviceAtExit end(*slot);
  return *slot;
}

// Null when the device is of another backend. Asking makes the configured device if there is none
// yet.
HeadlessDevice* Headless() { return dynamic_cast<HeadlessDevice*>(&CurrentDevice()); }

// What the current device has told of its display's time, in nanoseconds.
struct DisplayRecord {
  std::atomic<std::int64_t> lag{0};
  std::atomic<std::int64_t> waited{0};
};
DisplayRecord displayRecord;

}  // namespace

const ButtonSet& ButtonsOf(UINT type) {
  // Indexed by MB_OK, MB_OKCANCEL, ... MB_RETRYCANCEL.
  static const ButtonSet sets[] = {
      {{{IDOK, "OK"}}, IDOK},
      {{{IDOK, "OK"}, {IDCANCEL, "Cancel"}}, IDCANCEL},
      {{{IDABORT, "Abort"}, {IDRETRY, "Retry"}, {IDIGNORE, "Ignore"}}, IDABORT},
      {{{IDYES, "Yes"}, {IDNO, "No"}, {IDCANCEL, "Cancel"}}, IDCANCEL},
      {{{IDYES, "Yes"}, {IDNO, "No"}}, IDNO},
      {{{IDRETRY, "Retry"}, {IDCANCEL, "Cancel"}}, IDCANCEL},
  };
  // Drops the icon and default-button bits: MB_YESNO | MB_ICONQUESTION is 0x24, which leaves 4,
  // the Yes/No set.
  UINT kind = type & MB_TYPEMASK;
  return kind < std::size(sets) ? sets[kind] : sets[MB_OK];
}

bool ButtonSet::offers(int id) const {
  return std::any_of(buttons.begin(), buttons.end(),
                     [id](const Button& button) { return button.id == id; });
}

std::size_t ButtonSet::defaultIndex(UINT type) const {
  // MB_DEFBUTTON2 is 0x100 and gives index 1. MB_DEFBUTTON3 gives 2, which a two-button box lacks,
  // so its first button is the default.
  std::size_t index = (type & MB_DEFMASK) >> 8;
  return index < buttons.size() ? index : 0;
}

Device& CurrentDevice() {
  DeviceSlot& slot = Slot();
  if (slot.programsRead() == nullptr) {
    std::unique_ptr<Device> made = OpenChosenDevice();
    MutexLock lock(slot.mutex);
    slot.device = std::move(made);
  }
  return *slot.programsRead();
}

void UseDevice(std::unique_ptr<Device> device) {
  {
    DeviceSlot& slot = Slot();
    MutexLock lock(slot.mutex);
    slot.device = std::move(device);
  }
  // What the pool keeps is of the previous device's kind.
  Pool().clear();
}

void WakeDevice() {
  DeviceSlot& slot = Slot();
  MutexLock lock(slot.mutex);
  if (slot.device) {
    slot.device->wake();
  }
}

std::unique_ptr<PixelMemory> MakePixelMemory(std::size_t bytes) {
  // Held so that the device is not replaced meanwhile (tests replace it).
  DeviceSlot& slot = Slot();
  MutexLock lock(slot.mutex);
  return slot.device ? slot.device->makePixelMemory(bytes) : MakeHeapPixels(bytes);
}

void PreparePixelMemory(PixelMemory& memory) {
  DeviceSlot& slot = Slot();
  MutexLock lock(slot.mutex);
  if (slot.device) {
    slot.device->prepare(memory);
  }
}

Pixels ScreenPixels() { return CurrentDevice().screen(); }

bool ShowAsScreen(const BufferRef& buffer) { return CurrentDevice().takeAsScreen(buffer); }

Pixels WritableScreen() {
  Device& device = CurrentDevice();
  device.finishPresents();
  if (const BufferRef* held = device.screenBuffer();
      held != nullptr && *held && (*held)->shared()) {
    BufferRef copy = *held;
    Unshare(copy);
    device.takeAsScreen(copy);
  }
  return device.screen();
}

bool ResizeScreen(int width, int height) { return CurrentDevice().resizeScreen(width, height); }

void Present(const RECT& area) {
  CurrentDevice().present(area);
  Tell(PresentStage::Shown);
}

bool PresentsObserved() { return Observers().count.load(std::memory_order_acquire) > 0; }

void TellPresentSent() { Tell(PresentStage::Sent); }

void TellDisplayLag(std::chrono::nanoseconds lag) {
  displayRecord.lag.store(lag.count(), std::memory_order_relaxed);
}

void TellDisplayWaited(std::chrono::nanoseconds waited) {
  displayRecord.waited.fetch_add(waited.count(), std::memory_order_relaxed);
}

DisplayTime DisplayTimes() {
  return DisplayTime{
      std::chrono::nanoseconds{displayRecord.lag.load(std::memory_order_relaxed)},
      std::chrono::nanoseconds{displayRecord.waited.load(std::memory_order_relaxed)}};
}

void ObservePresents(void (*observer)(PresentStage)) {
  PresentObservers& observers = Observers();
  MutexLock lock(observers.adding);
  std::size_t count = observers.count.load();
  if (count < observers.list.size()) {
    observers.list[count] = observer;
    observers.count.store(count + 1, std::memory_order_release);
  }
}

std::unique_ptr<Device> MakeHeadlessDevice() { return std::make_unique<HeadlessDevice>(1024, 768); }

}  // namespace winlayer::video

namespace winlayer {

using video::Headless;

void UseHeadlessDevice(int desktopWidth, int desktopHeight) {
  video::UseDevice(std::make_unique<video::HeadlessDevice>(desktopWidth, desktopHeight));
}

SIZE ScreenSize() {
  video::Pixels pixels = video::CurrentDevice().screen();
  return SIZE{pixels.width, pixels.height};
}

std::uint32_t ScreenPixel(int x, int y) {
  video::Pixels pixels = video::CurrentDevice().screen();
  // Also covers a screen without pixels: its width is 0, so no x passes and the null bits are not
  // read.
  if (x < 0 || y < 0 || x >= pixels.width || y >= pixels.height) {
    return 0;
  }
  // The pitch is in bytes, so a quarter of it is the row length in pixels: with pitch 4096, pixel
  // (3, 2) is at 2 * 1024 + 3 = 2051. The mask clears the unused top byte.
  return pixels.bits[static_cast<std::size_t>(y) * (pixels.pitch / 4) + x] & 0x00FFFFFF;
}

bool WriteScreenshot(const std::string& path) {
  video::HeadlessDevice* device = Headless();
  return device != nullptr && device->writeScreenshot(path);
}

long PresentCount() {
  video::HeadlessDevice* device = Headless();
  return device == nullptr ? 0 : device->presents();
}

void InjectFocus(bool gained) {
  if (video::HeadlessDevice* device = Headless()) {
    device->inject({gained ? video::Event::Kind::FocusGained : video::Event::Kind::FocusLost});
  }
}

void InjectCloseRequest() {
  if (video::HeadlessDevice* device = Headless()) {
    device->inject({video::Event::Kind::CloseRequested});
  }
}

void InjectKey(UINT virtualKey, bool altDown) {
  if (video::HeadlessDevice* device = Headless()) {
    device->inject({video::Event::Kind::KeyDown, virtualKey, altDown});
  }
}

void QueueMessageBoxAnswers(const std::vector<int>& answers) {
  if (video::HeadlessDevice* device = Headless()) {
    device->queueAnswers(answers);
  }
}

std::vector<ShownMessageBox> ShownMessageBoxes() {
  video::HeadlessDevice* device = Headless();
  return device == nullptr ? std::vector<ShownMessageBox>() : device->shown();
}

void SetMessageBoxHook(std::function<void(const ShownMessageBox&)> hook) {
  if (video::HeadlessDevice* device = Headless()) {
    device->setHook(std::move(hook));
  }
}

}  // namespace winlayer
