// pipe-server: a named pipe that a test points a program at, and a count of
// what came through it.
//
//   pipe-server.exe PIPE_NAME READY_FILE STOP_FILE REPORT_FILE
//
// Creates \\.\pipe\PIPE_NAME (both ways, byte mode, any number of clients in
// turn), then creates READY_FILE. Each client that connects is read until it
// closes its end. When STOP_FILE appears, or after 100 seconds, the report is
// written to REPORT_FILE: "connections N bytes N".
#include <windows.h>

#include <string>

namespace {

bool Exists(const wchar_t* path) {
  return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

bool WriteText(const wchar_t* path, const std::string& text) {
  const HANDLE file =
      CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == text.size();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) return 2;
  const std::wstring name = std::wstring(L"\\\\.\\pipe\\") + argv[1];
  const HANDLE pipe =
      CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                       1, 65536, 65536, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return 3;
  const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr || !WriteText(argv[2], "ready\n")) return 4;

  unsigned long long connections = 0;
  unsigned long long bytes = 0;
  const ULONGLONG deadline = GetTickCount64() + 100000;
  while (!Exists(argv[3]) && GetTickCount64() < deadline) {
    // Wait for a client, looking for the stop file in between.
    OVERLAPPED overlapped = {};
    overlapped.hEvent = event;
    ResetEvent(event);
    bool connected = ConnectNamedPipe(pipe, &overlapped) != FALSE;
    if (!connected) {
      const DWORD error = GetLastError();
      if (error == ERROR_PIPE_CONNECTED) {
        connected = true;
      } else if (error == ERROR_IO_PENDING) {
        while (!connected && !Exists(argv[3]) && GetTickCount64() < deadline) {
          connected = WaitForSingleObject(event, 20) == WAIT_OBJECT_0;
        }
        if (!connected) {
          CancelIo(pipe);
          break;
        }
        DWORD ignored = 0;
        connected = GetOverlappedResult(pipe, &overlapped, &ignored, FALSE) != FALSE ||
                    GetLastError() == ERROR_PIPE_CONNECTED;
      }
    }
    if (!connected) {
      DisconnectNamedPipe(pipe);
      continue;
    }
    ++connections;
    // Everything the client sends, until it closes its end.
    for (;;) {
      char buffer[4096];
      OVERLAPPED read = {};
      read.hEvent = event;
      ResetEvent(event);
      DWORD got = 0;
      if (!ReadFile(pipe, buffer, sizeof buffer, nullptr, &read) &&
          GetLastError() != ERROR_IO_PENDING)
        break;
      if (!GetOverlappedResult(pipe, &read, &got, TRUE) || got == 0) break;
      bytes += got;
    }
    DisconnectNamedPipe(pipe);
  }
  CloseHandle(event);
  CloseHandle(pipe);
  return WriteText(argv[4], "connections " + std::to_string(connections) + " bytes " +
                                std::to_string(bytes) + "\n")
             ? 0
             : 4;
}
