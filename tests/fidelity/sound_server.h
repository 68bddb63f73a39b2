// A sound server of the test's own, with its own runtime directory and a
// null sink whose monitor a recorder listens to: what reaches the speaker,
// with the time each burst of it was heard.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class SoundServer {
 public:
  enum class Kind { PulseAudio, PipeWire };

  // Starts the server and waits until it answers; started() says whether
  // it did.
  explicit SoundServer(Kind kind);
  ~SoundServer();
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  bool started() const { return started_; }
  // What a client sets PULSE_SERVER to.
  const std::string& address() const { return address_; }
  // Ends the server at once, as a crash would.
  void kill();

 private:
  bool answers() const;

  std::string directory_;
  std::string address_;
  pid_t server_ = -1;
  pid_t group_ = -1;  // the server's process group, which outlives its leader
  bool started_ = false;
};

// Records the server's null sink from its start until its end: the
// monotonic times (steady_clock, in seconds) at which bursts of sound, after
// at least a fifth of a second of silence, were heard.
class BurstRecorder {
 public:
  explicit BurstRecorder(const std::string& address);
  ~BurstRecorder();
  BurstRecorder(const BurstRecorder&) = delete;
  BurstRecorder& operator=(const BurstRecorder&) = delete;

  bool recording() const { return recording_; }
  // Those heard from `from` to `to`, dated by the blocks read meanwhile.
  std::vector<double> bursts(double from = 0, double to = 1e300);

 private:
  void record(void* connection);

  std::atomic<bool> stopping_{false};
  bool recording_ = false;
  std::thread thread_;
  std::mutex mutex_;
  // Guarded by mutex_: the first frame of each burst, and for each block
  // read the frame after it and the time that frame was heard.
  std::vector<std::int64_t> bursts_;
  std::vector<std::pair<std::int64_t, double>> dates_;
};

// Seconds on the monotonic clock, as the recorder counts them.
double MonotonicSeconds();
