/* Faults of the system that wine does not make, for copies of the Windows programs.
 *
 * run.sh links this file into copies of zxmpack.exe and zxmunpack.exe (build-win32/faults/),
 * before kernel32: the pointers below take the place of kernel32's entries for the calls they
 * name, so the programs' own code meets the fault exactly where the system would make it.
 * ZXM_FAULT, a list of these words, names the faults of a run:
 *
 *   deny-delete  CreateFileW refuses any access that includes DELETE as access denied, as
 *                Windows does for a file that the user may write but not delete.
 *   disk-full    writes to the file that the run created fail with ERROR_DISK_FULL once
 *                256 KiB are in it.
 *   close-fails  closing the file that the run created closes it but reports ERROR_DISK_FULL,
 *                as a network file system that reports a failed write only then.
 *   write-blocks the write that brings the file that the run created to 256 KiB takes its
 *                bytes but does not return until CancelIoEx is asked for that file, then fails
 *                with ERROR_OPERATION_ABORTED: a write to a network share that stalls, which the
 *                system can cancel. A watcher that sees the file's size finds the write blocked.
 *   empty-fails  setting the end of any file (emptying it) fails with ERROR_DISK_FULL, as seen
 *                on a full drive; deleting it still works.
 *   ctrl-break, ctrl-close
 *                once 256 KiB are in the file that the run created, the console control
 *                handler that the program registered is called with that event on a thread of
 *                its own, as the system calls it; the program goes on writing meanwhile.
 *
 * Without ZXM_FAULT the copies behave as the programs do.
 */
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#define THRESHOLD (256 * 1024)

typedef HANDLE(WINAPI* CreateFileWCall)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                                        HANDLE);
typedef BOOL(WINAPI* WriteFileCall)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
typedef BOOL(WINAPI* CloseHandleCall)(HANDLE);
typedef BOOL(WINAPI* SetConsoleCtrlHandlerCall)(PHANDLER_ROUTINE, BOOL);
typedef BOOL(WINAPI* CancelIoExCall)(HANDLE, LPOVERLAPPED);
typedef BOOL(WINAPI* SetFileInformationByHandleCall)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID,
                                                     DWORD);

static HANDLE created = INVALID_HANDLE_VALUE;  // the file the run created
static LONGLONG written_to_created = 0;
static PHANDLER_ROUTINE registered_handler = NULL;
static LONG event_sent = 0;
static volatile LONG write_blocked = 0;
static volatile LONG write_cancelled = 0;

static FARPROC Real(const char* name) {
  return GetProcAddress(GetModuleHandleA("kernel32.dll"), name);
}

static int Fault(const char* word) {
  const char* list = getenv("ZXM_FAULT");
  if (list == NULL) return 0;
  const size_t length = strlen(word);
  for (const char* at = strstr(list, word); at != NULL; at = strstr(at + 1, word)) {
    if ((at == list || at[-1] == ',') && (at[length] == '\0' || at[length] == ',')) return 1;
  }
  return 0;
}

static DWORD WINAPI SendEvent(LPVOID event) {
  if (registered_handler != NULL) registered_handler((DWORD)(DWORD_PTR)event);
  return 0;
}

static HANDLE WINAPI FaultyCreateFileW(LPCWSTR name, DWORD access, DWORD share,
                                       LPSECURITY_ATTRIBUTES security, DWORD disposition,
                                       DWORD flags, HANDLE template_file) {
  if ((access & DELETE) && Fault("deny-delete")) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  const HANDLE file = ((CreateFileWCall)Real("CreateFileW"))(name, access, share, security,
                                                             disposition, flags, template_file);
  if (file != INVALID_HANDLE_VALUE && disposition == CREATE_ALWAYS) {
    created = file;
    written_to_created = 0;
  }
  return file;
}

static BOOL WINAPI FaultyWriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written,
                                   LPOVERLAPPED overlapped) {
  if (file == created && written_to_created >= THRESHOLD && Fault("disk-full")) {
    if (written != NULL) *written = 0;
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
  }
  const BOOL done = ((WriteFileCall)Real("WriteFile"))(file, buffer, count, written, overlapped);
  if (!done || file != created) return done;
  const LONGLONG before = written_to_created;
  written_to_created += *written;
  if (before < THRESHOLD && written_to_created >= THRESHOLD && Fault("write-blocks")) {
    InterlockedExchange(&write_blocked, 1);
    while (InterlockedCompareExchange(&write_cancelled, 0, 0) == 0) Sleep(1);
    *written = 0;
    SetLastError(ERROR_OPERATION_ABORTED);
    return FALSE;
  }
  if (written_to_created >= THRESHOLD) {
    const DWORD event = Fault("ctrl-break")   ? CTRL_BREAK_EVENT
                        : Fault("ctrl-close") ? CTRL_CLOSE_EVENT
                                              : (DWORD)-1;
    if (event != (DWORD)-1 && InterlockedExchange(&event_sent, 1) == 0) {
      CloseHandle(CreateThread(NULL, 0, SendEvent, (LPVOID)(DWORD_PTR)event, 0, NULL));
    }
  }
  return done;
}

static BOOL WINAPI FaultyCloseHandle(HANDLE handle) {
  const BOOL closed = ((CloseHandleCall)Real("CloseHandle"))(handle);
  if (handle != created) return closed;
  created = INVALID_HANDLE_VALUE;
  if (!closed || !Fault("close-fails")) return closed;
  SetLastError(ERROR_DISK_FULL);
  return FALSE;
}

static BOOL WINAPI RememberingSetConsoleCtrlHandler(PHANDLER_ROUTINE routine, BOOL add) {
  if (add && routine != NULL) registered_handler = routine;
  return ((SetConsoleCtrlHandlerCall)Real("SetConsoleCtrlHandler"))(routine, add);
}

static BOOL WINAPI FaultyCancelIoEx(HANDLE file, LPOVERLAPPED overlapped) {
  if (file == created && InterlockedCompareExchange(&write_blocked, 0, 0) != 0) {
    InterlockedExchange(&write_cancelled, 1);
    return TRUE;
  }
  return ((CancelIoExCall)Real("CancelIoEx"))(file, overlapped);
}

static BOOL WINAPI FaultySetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                                    LPVOID information, DWORD size) {
  if (kind == FileEndOfFileInfo && Fault("empty-fails")) {
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
  }
  return ((SetFileInformationByHandleCall)Real("SetFileInformationByHandle"))(file, kind,
                                                                              information, size);
}

/* The import entries of the 32-bit programs, by their linker names. */
void* import_create_file __asm__("__imp__CreateFileW@28") = (void*)FaultyCreateFileW;
void* import_write_file __asm__("__imp__WriteFile@20") = (void*)FaultyWriteFile;
void* import_close_handle __asm__("__imp__CloseHandle@4") = (void*)FaultyCloseHandle;
void* import_cancel_io_ex __asm__("__imp__CancelIoEx@8") = (void*)FaultyCancelIoEx;
void* import_set_file_information_by_handle __asm__("__imp__SetFileInformationByHandle@16") =
    (void*)FaultySetFileInformationByHandle;
void* import_set_console_ctrl_handler __asm__("__imp__SetConsoleCtrlHandler@8") = (void*)
    RememberingSetConsoleCtrlHandler;
