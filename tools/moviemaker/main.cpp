// moviemaker: writes short test movies and the demo intro.
#include <cstdio>

extern "C" {
#include <libavutil/log.h>
}

#include "movie_writer.h"
#include "options.h"
#include "programme.h"

int main(int argc, char** argv) {
  const ParsedOptions parsed = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (parsed.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!parsed.options) {
    std::fprintf(stderr, "moviemaker: %s\n%s", parsed.error.c_str(), kUsage);
    return 2;
  }
  // FFmpeg's own explanations of a refusal still show.
  av_log_set_level(AV_LOG_ERROR);
  const Options& options = *parsed.options;
  auto programme = options.demo ? MakeDemoProgramme(options) : MakeTestProgramme(options);
  try {
    WriteMovie(options, *programme);
  } catch (const MovieError& error) {
    std::fprintf(stderr, "moviemaker: %s\n", error.what());
    return error.exitCode();
  }
  return 0;
}
