// How far each beep is heard from its flash on a sound server the
// benchmark starts itself (its null sink's monitor recorded): a flash and a
// 50-ms beep each second for 10 s, and each 10 s for 5 minutes, on
// PulseAudio and on PipeWire. Prints each run's mean, its extremes, its
// first beep and its drift (the slope of a line through the offsets).
//   build/host/bench/sound/lip_sync_bench [--gtest_filter=*Short*]
#include <cstdio>
#include <numeric>

#include "sound_server_fixture.h"

namespace {

class LipSyncBench : public SoundServerTest {
 protected:
  // Timed by the update's return, as before: what reaches the screen.
  LipSyncBench() { datedByClock = false; }

  void Report(const char* run, int period, const std::vector<double>& offsets) {
    ASSERT_GE(offsets.size(), 2u);
    double n = static_cast<double>(offsets.size());
    double mean = std::accumulate(offsets.begin(), offsets.end(), 0.0) / n;
    double middle = (n - 1) / 2;
    double covariance = 0;
    double variance = 0;
    for (std::size_t i = 0; i < offsets.size(); ++i) {
      covariance += (static_cast<double>(i) - middle) * (offsets[i] - mean);
      variance += (static_cast<double>(i) - middle) * (static_cast<double>(i) - middle);
    }
    double perMinute = covariance / variance / period * 60;
    auto [least, most] = std::minmax_element(offsets.begin(), offsets.end());
    std::printf(
        "%-10s %-24s beeps %3zu  mean %+6.2f ms  min %+6.2f  max %+6.2f  first %+6.2f  "
        "drift %+6.3f ms/min\n",
        GetParam().name, run, offsets.size(), mean * 1e3, *least * 1e3, *most * 1e3,
        offsets[0] * 1e3, perMinute * 1e3);
  }
};

TEST_P(LipSyncBench, ShortEachSecondFor10s) {
  Report("each 1 s for 10 s", 1, BeepsLessFlashes(FlashMovie(10)));
}

TEST_P(LipSyncBench, LongEach10sFor5Minutes) {
  Report("each 10 s for 5 min", 10, BeepsLessFlashes(FlashMovie(300, 10)));
}

INSTANTIATE_TEST_SUITE_P(Servers, LipSyncBench,
                         ::testing::Values(ServerRow{"PulseAudio", SoundServer::Kind::PulseAudio},
                                           ServerRow{"PipeWire", SoundServer::Kind::PipeWire}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
