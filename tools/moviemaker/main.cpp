// moviemaker: makes intros of any movie, test movies and the demo intro.
#include <cstdio>
#include <filesystem>

extern "C" {
#include <libavutil/log.h>
}

#include "intro_maker.h"
#include "movie_writer.h"
#include "options.h"
#include "programme.h"

namespace {

// Installed under another name than built: messages carry the one it runs by.
std::string ProgramName(const char* invoked) {
  const std::string name = invoked ? std::filesystem::path(invoked).filename().string() : "";
  return name.empty() ? "moviemaker" : name;
}

void Make(const Options& options, const std::string& programName) {
  if (!options.from.empty()) {
    std::puts(Describe(MakeIntro(options, programName)).c_str());
    return;
  }
  auto programme = options.demo ? MakeDemoProgramme(options) : MakeTestProgramme(options);
  WriteMovie(options, *programme);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string name = ProgramName(argc > 0 ? argv[0] : nullptr);
  const ParsedOptions parsed = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (parsed.help) {
    std::fputs(Usage(name).c_str(), stdout);
    return 0;
  }
  if (!parsed.options) {
    std::fprintf(stderr, "%s: %s\n%s", name.c_str(), parsed.error.c_str(), Usage(name).c_str());
    return 2;
  }
  // FFmpeg's own explanations of a refusal still show.
  av_log_set_level(AV_LOG_ERROR);
  try {
    Make(*parsed.options, name);
  } catch (const MovieError& error) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), error.what());
    return error.exitCode();
  }
  return 0;
}
