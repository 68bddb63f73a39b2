// The program's start-up: calls WinMain as the Windows run time does and
// makes its result the exit code.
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

}  // namespace

int main(int argc, char** argv) {
  std::string commandLine = CommandTail(argc, argv);
  // The module's instance handle is the image base on Windows; any value
  // that no other handle takes serves here.
  static int moduleImage;
  HINSTANCE instance = reinterpret_cast<HINSTANCE>(&moduleImage);
  return WinMain(instance, nullptr, commandLine.data(), SW_SHOWDEFAULT);
}
