// The program's start-up: calls WinMain as the Windows run time does and
// makes its result the exit code. A program built with its name and version
// (WINLAYER_PROGRAM_NAME, _VERSION and _SUMMARY) takes no arguments of its
// own: it answers --help and --version without starting, and refuses any
// other argument with its usage; without them the start-up hands WinMain
// the whole command line.
#include <cstdio>
#include <cstring>
#include <string>

#include <windows.h>

namespace {

// The command line after the program name, its arguments joined by spaces.
std::string CommandTail(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) {
      tail += ' ';
    }
    tail += argv[i];
  }
  return tail;
}

#ifdef WINLAYER_PROGRAM_NAME
constexpr int kUsageError = 2;

// Answers the program's own arguments; the exit code when it has answered,
// or -1 when the program is to start.
int AnswerArguments(int argc, char** argv) {
  static const char kUsage[] = "usage: " WINLAYER_PROGRAM_NAME " [--help | --version]\n";
  if (argc == 1) {
    return -1;
  }
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    std::fputs(WINLAYER_PROGRAM_SUMMARY
               "\n"
               "  --help     prints this and exits\n"
               "  --version  prints the version and exits\n"
               "See " WINLAYER_PROGRAM_NAME "(1).\n",
               stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::fputs(WINLAYER_PROGRAM_NAME " " WINLAYER_PROGRAM_VERSION "\n", stdout);
    return 0;
  }
  std::fputs(kUsage, stderr);
  return kUsageError;
}
#else
int AnswerArguments(int, char**) { return -1; }
#endif

}  // namespace

int main(int argc, char** argv) {
  if (int answered = AnswerArguments(argc, argv); answered >= 0) {
    return std::fflush(stdout) == 0 ? answered : 1;
  }
  std::string commandLine = CommandTail(argc, argv);
  // The module's instance handle is the image base on Windows; any value
  // that no other handle takes serves here.
  static int moduleImage;
  HINSTANCE instance = reinterpret_cast<HINSTANCE>(&moduleImage);
  return WinMain(instance, nullptr, commandLine.data(), SW_SHOWDEFAULT);
}
