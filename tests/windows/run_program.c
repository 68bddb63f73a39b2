// Starts a program, waits for it and prints the exit code the platform
// records for it ("exit code 0x00000000"), then returns that code as its own.
// That code is the program's result: under Wine the Unix process hosting it
// can still fault in Wine's own teardown after the code has been recorded.
//   run_program COMMAND_LINE
#include <windows.h>
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: run_program COMMAND_LINE\n");
    return 2;
  }
  STARTUPINFOA startup;
  ZeroMemory(&startup, sizeof(startup));
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process;
  if (!CreateProcessA(NULL, argv[1], NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) {
    fprintf(stderr, "run_program: cannot start %s (error %lu)\n", argv[1], GetLastError());
    return 2;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  printf("exit code 0x%08lx\n", code);
  fflush(stdout);
  return (int)code;
}
