#include "sound_server.h"

#include <pulse/simple.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <algorithm>
#include <filesystem>

extern char** environ;

namespace {

constexpr int kRate = 44100;
constexpr int kBlockFrames = 64;  // 1.5 ms
constexpr float kAudible = 0.1f;
constexpr double kSilenceBefore = 0.2;

pa_sample_spec Stereo() { return {PA_SAMPLE_FLOAT32NE, kRate, 2}; }

}  // namespace

double MonotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

SoundServer::SoundServer() {
  char pattern[] = "/tmp/sound-server-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    return;
  }
  directory_ = pattern;
  address_ = "unix:" + directory_ + "/native";
  std::vector<std::string> words = {
      "/usr/bin/pulseaudio",
      "-n",
      "--daemonize=no",
      "--exit-idle-time=-1",
      "--use-pid-file=no",
      "--disable-shm=no",
      "--log-target=file:" + directory_ + "/server.log",
      "--load=module-native-protocol-unix auth-anonymous=1 socket=" + directory_ + "/native",
      "--load=module-null-sink sink_name=speaker norewinds=1"};
  std::vector<char*> argv;
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  // Its own runtime directory and home: nothing of another server's.
  std::vector<std::string> variables = {"XDG_RUNTIME_DIR=" + directory_, "HOME=" + directory_,
                                        "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (std::string& variable : variables) {
    envp.push_back(variable.data());
  }
  envp.push_back(nullptr);
  if (posix_spawn(&server_, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) {
    server_ = -1;
    return;
  }
  pa_sample_spec spec = Stereo();
  for (int attempt = 0; attempt < 200 && !started_; ++attempt) {
    if (pa_simple* probe =
            pa_simple_new(address_.c_str(), "probe", PA_STREAM_RECORD, "speaker.monitor", "probe",
                          &spec, nullptr, nullptr, nullptr)) {
      pa_simple_free(probe);
      started_ = true;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
}

void SoundServer::kill() {
  if (server_ > 0) {
    ::kill(server_, SIGKILL);
    waitpid(server_, nullptr, 0);
    server_ = -1;
  }
}

SoundServer::~SoundServer() {
  if (server_ > 0) {
    ::kill(server_, SIGTERM);
    waitpid(server_, nullptr, 0);
  }
  if (!directory_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
}

BurstRecorder::BurstRecorder(const std::string& address) {
  pa_sample_spec spec = Stereo();
  pa_buffer_attr buffer{};
  buffer.maxlength = static_cast<std::uint32_t>(-1);
  buffer.fragsize = kBlockFrames * 2 * sizeof(float);
  pa_simple* connection =
      pa_simple_new(address.c_str(), "recorder", PA_STREAM_RECORD, "speaker.monitor", "monitor",
                    &spec, nullptr, &buffer, nullptr);
  if (connection == nullptr) {
    return;
  }
  recording_ = true;
  thread_ = std::thread(&BurstRecorder::record, this, connection);
}

BurstRecorder::~BurstRecorder() {
  stopping_ = true;
  if (thread_.joinable()) {
    thread_.join();
  }
}

// The sink keeps its own clock, which may run apart from the monotonic one
// by some parts in ten thousand: each sample is dated by where it lies in
// the recording, on the line fitted through the blocks' dates, which rides
// out a block read late.
std::vector<double> BurstRecorder::bursts() {
  std::lock_guard lock(mutex_);
  if (dates_.size() < 2) {
    return {};
  }
  double n = static_cast<double>(dates_.size());
  double meanFrame = 0;
  double meanTime = 0;
  for (const auto& [frame, time] : dates_) {
    meanFrame += static_cast<double>(frame) / n;
    meanTime += time / n;
  }
  double covariance = 0;
  double variance = 0;
  for (const auto& [frame, time] : dates_) {
    covariance += (static_cast<double>(frame) - meanFrame) * (time - meanTime);
    variance += (static_cast<double>(frame) - meanFrame) * (static_cast<double>(frame) - meanFrame);
  }
  double slope = covariance / variance;
  std::vector<double> times;
  for (std::int64_t frame : bursts_) {
    times.push_back(meanTime + (static_cast<double>(frame) - meanFrame) * slope);
  }
  return times;
}

// Each block read is dated by the server's account of how long ago its
// last sample was heard.
void BurstRecorder::record(void* opened) {
  auto* connection = static_cast<pa_simple*>(opened);
  float block[kBlockFrames * 2];
  std::int64_t recorded = 0;
  std::int64_t lastAudible = -1;
  const auto quiet = static_cast<std::int64_t>(kSilenceBefore * kRate);
  while (!stopping_) {
    if (pa_simple_read(connection, block, sizeof(block), nullptr) < 0) {
      break;
    }
    double now = MonotonicSeconds();
    pa_usec_t latency = pa_simple_get_latency(connection, nullptr);
    std::lock_guard lock(mutex_);
    for (int frame = 0; frame < kBlockFrames; ++frame, ++recorded) {
      float mono = (block[2 * frame] + block[2 * frame + 1]) / 2;
      if (std::fabs(mono) <= kAudible) {
        continue;
      }
      if (lastAudible < 0 || recorded - lastAudible > quiet) {
        bursts_.push_back(recorded);
      }
      lastAudible = recorded;
    }
    dates_.emplace_back(recorded, now - static_cast<double>(latency) / 1e6);
  }
  pa_simple_free(connection);
}
