/* A second Windows process for the tests under wine.
 *
 *   win_helper.exe hold PATH   opens PATH for reading without sharing, prints "held" and a line
 *                              end, and keeps it open until its standard input ends.
 *   win_helper.exe text CODE   writes the system's text for the error CODE as FormatMessageW
 *                              gives it (in the ANSI code page, nothing removed), so that a test
 *                              can tell what a failure line must carry.
 *   win_helper.exe console EVENT WATCHED OUT ERR PROGRAM ARGUMENT
 *                              runs PROGRAM ARGUMENT in a console of the helper's own, with
 *                              standard output and standard error in the files OUT and ERR
 *                              (made anew). Once the file WATCHED holds 256 KiB or more, sends
 *                              EVENT: ctrl-c to every process of the console (the helper's own
 *                              handler keeps it running), ctrl-break to the program's own
 *                              process group; none sends nothing. Prints "exit " and the
 *                              program's exit code (eight hexadecimal digits), "ended first"
 *                              when it ended before the event, or "cannot send: error N" when
 *                              the system would not send it (the program is then ended).
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

static int Hold(const char* path) {
  HANDLE file =
      CreateFileA(path, GENERIC_READ, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) {
    printf("cannot open: error %lu\r\n", GetLastError());
    return 1;
  }
  DWORD written;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "held\r\n", 6, &written, NULL);
  char byte;
  DWORD got;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &got, NULL) && got == 1) {
  }
  CloseHandle(file);
  return 0;
}

static int Text(const char* code) {
  wchar_t* text = NULL;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      NULL, (DWORD)strtoul(code, NULL, 10), 0, (LPWSTR)&text, 0, NULL);
  if (length == 0) return 1;
  char bytes[4096];
  int size = WideCharToMultiByte(CP_ACP, 0, text, (int)length, bytes, sizeof bytes, NULL, NULL);
  LocalFree(text);
  DWORD written;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes, (DWORD)size, &written, NULL);
  return 0;
}

static BOOL WINAPI StayAlive(DWORD event) {
  (void)event;
  return TRUE;
}

static HANDLE CreateInherited(const char* path) {
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, NULL, TRUE};
  return CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
}

static void Say(HANDLE out, const char* text) {
  DWORD written;
  WriteFile(out, text, (DWORD)strlen(text), &written, NULL);
}

static int Console(char** argv) {
  const char* event = argv[2];
  const char* watched = argv[3];
  /* The report goes where the helper's standard output went before it had a console. */
  const HANDLE report = GetStdHandle(STD_OUTPUT_HANDLE);
  const int break_event = strcmp(event, "ctrl-break") == 0;
  char text[64];
  FreeConsole();
  if (!AllocConsole()) {
    snprintf(text, sizeof text, "cannot make a console: error %lu\r\n", GetLastError());
    Say(report, text);
    return 1;
  }
  SetConsoleCtrlHandler(StayAlive, TRUE);
  STARTUPINFOA startup = {sizeof startup};
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = CreateInherited(argv[4]);
  startup.hStdError = CreateInherited(argv[5]);
  char command[4096];
  snprintf(command, sizeof command, "\"%s\" %s", argv[6], argv[7]);
  PROCESS_INFORMATION process;
  if (!CreateProcessA(NULL, command, NULL, NULL, TRUE, break_event ? CREATE_NEW_PROCESS_GROUP : 0,
                      NULL, NULL, &startup, &process)) {
    snprintf(text, sizeof text, "cannot start: error %lu\r\n", GetLastError());
    Say(report, text);
    return 1;
  }
  CloseHandle(startup.hStdOutput);
  CloseHandle(startup.hStdError);
  if (strcmp(event, "none") != 0) {
    for (;;) {
      if (WaitForSingleObject(process.hProcess, 1) == WAIT_OBJECT_0) {
        Say(report, "ended first\r\n");
        return 0;
      }
      WIN32_FILE_ATTRIBUTE_DATA data;
      if (GetFileAttributesExA(watched, GetFileExInfoStandard, &data) &&
          (data.nFileSizeHigh != 0 || data.nFileSizeLow >= 256 * 1024)) {
        break;
      }
    }
    const BOOL sent = break_event ? GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, process.dwProcessId)
                                  : GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    if (!sent) {
      snprintf(text, sizeof text, "cannot send: error %lu\r\n", GetLastError());
      TerminateProcess(process.hProcess, 1);
      Say(report, text);
      return 0;
    }
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  snprintf(text, sizeof text, "exit %08lX\r\n", code);
  Say(report, text);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "hold") == 0) return Hold(argv[2]);
  if (argc == 3 && strcmp(argv[1], "text") == 0) return Text(argv[2]);
  if (argc == 8 && strcmp(argv[1], "console") == 0) return Console(argv);
  fprintf(stderr,
          "usage: win_helper.exe hold PATH | text CODE | console EVENT WATCHED OUT ERR "
          "PROGRAM ARGUMENT\n");
  return 2;
}
