#include "sound_server.h"

#include <pulse/simple.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <iterator>

#include "movie_maker.h"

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

namespace {

// The server's command line, with its socket at socket.
std::vector<std::string> ServerCommand(SoundServer::Kind kind, const std::string& directory,
                                       const std::string& socket) {
  if (kind == SoundServer::Kind::PulseAudio) {
    // It ends by itself two minutes after a test that died before ending it; its
    // null sink is not rewound, or its monitor would have heard the silence
    // it replaced.
    return {"/usr/bin/pulseaudio",
            "-n",
            "--daemonize=no",
            "--exit-idle-time=120",
            "--use-pid-file=no",
            "--log-target=file:" + directory + "/server.log",
            "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket,
            "--load=module-null-sink sink_name=speaker norewinds=1"};
  }
  // PipeWire with its session manager (which wants a bus of its own) and
  // its pulse server, which puts its socket in the runtime directory.
  return {"/usr/bin/dbus-run-session", "--", "/bin/sh", "-c",
          "pipewire >pipewire.log 2>&1 & sleep 0.3; wireplumber >wireplumber.log 2>&1 & "
          "pipewire-pulse >pipewire-pulse.log 2>&1 & wait"};
}

// Runs pactl on the server: its null sink, made where the server does not
// make it itself, the default.
bool Told(const std::string& address, std::vector<std::string> words) {
  words.insert(words.begin(), {"/usr/bin/pactl", "--server=" + address});
  ToolRun run = RunProgram(words);
  return run.exitCode == 0;
}

}  // namespace

SoundServer::SoundServer(Kind kind) {
  // In TMPDIR when set, as the other temporary files.
  std::string pattern = (std::filesystem::temp_directory_path() / "sound-server-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    return;
  }
  directory_ = pattern;
  std::string socket = directory_ + (kind == Kind::PulseAudio ? "/native" : "/pulse/native");
  address_ = "unix:" + socket;
  std::vector<std::string> words = ServerCommand(kind, directory_, socket);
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
  // In a process group of its own, which kill() ends whole.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, directory_.c_str());
  int spawned = posix_spawn(&server_, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    server_ = -1;
    return;
  }
  group_ = server_;
  for (int attempt = 0; attempt < 200 && !answers(); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (kind == Kind::PipeWire && answers()) {
    Told(address_, {"load-module", "module-null-sink", "sink_name=speaker"});
    Told(address_, {"set-default-sink", "speaker"});
  }
  started_ = answers();
}

// Whether the server's null sink can be listened to.
bool SoundServer::answers() const {
  pa_sample_spec format = Stereo();
  pa_simple* probe = pa_simple_new(address_.c_str(), "probe", PA_STREAM_RECORD, "speaker.monitor",
                                   "probe", &format, nullptr, nullptr, nullptr);
  if (probe == nullptr) {
    return false;
  }
  pa_simple_free(probe);
  return true;
}

void SoundServer::kill() {
  if (server_ > 0) {
    ::kill(-server_, SIGKILL);
    waitpid(server_, nullptr, 0);
    server_ = -1;
  }
}

SoundServer::~SoundServer() {
  if (server_ > 0) {
    ::kill(-server_, SIGTERM);
    waitpid(server_, nullptr, 0);
  }
  // The whole group ends before its folder goes: PipeWire's servers, under
  // the bus that leads the group, were still in it as it was removed.
  for (int attempt = 0; group_ > 0 && attempt < 500 && ::kill(-group_, 0) == 0; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!directory_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
}

BurstRecorder::BurstRecorder(const std::string& address) {
  pa_sample_spec format = Stereo();
  pa_buffer_attr buffer{};
  buffer.maxlength = static_cast<std::uint32_t>(-1);
  buffer.fragsize = kBlockFrames * 2 * sizeof(float);
  pa_simple* connection =
      pa_simple_new(address.c_str(), "recorder", PA_STREAM_RECORD, "speaker.monitor", "monitor",
                    &format, nullptr, &buffer, nullptr);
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
std::vector<double> BurstRecorder::bursts(double from, double to) {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::int64_t, double>> dates;
  std::copy_if(dates_.begin(), dates_.end(), std::back_inserter(dates),
               [&](const auto& date) { return date.second >= from && date.second <= to; });
  if (dates.size() < 2) {
    return {};
  }
  double n = static_cast<double>(dates.size());
  double meanFrame = 0;
  double meanTime = 0;
  for (const auto& [frame, time] : dates) {
    meanFrame += static_cast<double>(frame) / n;
    meanTime += time / n;
  }
  double covariance = 0;
  double variance = 0;
  for (const auto& [frame, time] : dates) {
    covariance += (static_cast<double>(frame) - meanFrame) * (time - meanTime);
    variance += (static_cast<double>(frame) - meanFrame) * (static_cast<double>(frame) - meanFrame);
  }
  double slope = covariance / variance;
  std::vector<double> times;
  for (std::int64_t frame : bursts_) {
    double time = meanTime + (static_cast<double>(frame) - meanFrame) * slope;
    if (time >= from && time <= to) {
      times.push_back(time);
    }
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
