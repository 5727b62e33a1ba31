/* A second Windows process for the tests under wine.
 *
 *   win_helper.exe hold PATH   opens PATH for reading without sharing, prints "held" and a line
 *                              end, and keeps it open until its standard input ends.
 *   win_helper.exe text CODE   writes the system's text for the error CODE as FormatMessageW
 *                              gives it (in the ANSI code page, nothing removed), so that a test
 *                              can tell what a failure line must carry.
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

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "hold") == 0) return Hold(argv[2]);
  if (argc == 3 && strcmp(argv[1], "text") == 0) return Text(argv[2]);
  fprintf(stderr, "usage: win_helper.exe hold PATH | text CODE\n");
  return 2;
}
