// box-runner: starts a program under Wine (or Windows), answers its message
// boxes as a user would and reports what they said.
//
//   box-runner.exe PROGRAM COMMAND_LINE_FILE REPORT_FILE
//
// PROGRAM is started with the command line read from COMMAND_LINE_FILE
// (UTF-8, used exactly as it stands). Every dialog box of the program is
// read: its caption, its text, its buttons and its icon. A box with the
// caption "Quorvex", one OK button and the warning icon is reported as
// "Quorvex: TEXT"; anything else as "UNEXPECTED BOX: ..." with what was
// wrong. OK is pressed, and the next box is awaited until the program ends.
// The report's last line is "exit CODE", or "timeout" if the program ran
// for more than 60 seconds. The program's standard output is written to
// REPORT_FILE.stdout.
#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

namespace {

std::wstring FromUtf8(const std::string& bytes) {
  if (bytes.empty()) return {};
  const int units =
      MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring text(static_cast<std::size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), units);
  return text;
}

std::string ToUtf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size,
                      nullptr, nullptr);
  return bytes;
}

bool ReadWhole(const std::wstring& path, std::string* bytes) {
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
    bytes->append(buffer, got);
  CloseHandle(file);
  return true;
}

std::wstring WindowText(HWND window) {
  wchar_t text[1024] = {};
  GetWindowTextW(window, text, 1024);
  return text;
}

std::wstring ClassOf(HWND window) {
  wchar_t name[256] = {};
  GetClassNameW(window, name, 256);
  return name;
}

struct Search {
  DWORD process;
  HWND box;
};

BOOL CALLBACK FindBox(HWND window, LPARAM context) {
  auto* search = reinterpret_cast<Search*>(context);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == search->process && ClassOf(window) == L"#32770" && IsWindowVisible(window)) {
    search->box = window;
    return FALSE;
  }
  return TRUE;
}

struct Controls {
  std::vector<HWND> buttons;
  std::vector<HWND> icons;
};

BOOL CALLBACK CollectControls(HWND window, LPARAM context) {
  auto* controls = reinterpret_cast<Controls*>(context);
  const std::wstring name = ClassOf(window);
  if (lstrcmpiW(name.c_str(), L"Button") == 0 && IsWindowVisible(window))
    controls->buttons.push_back(window);
  const LONG style = GetWindowLongW(window, GWL_STYLE);
  if (lstrcmpiW(name.c_str(), L"Static") == 0 && (style & SS_TYPEMASK) == SS_ICON)
    controls->icons.push_back(window);
  return TRUE;
}

// Reads the box, presses OK, waits until the box is gone (or the deadline
// has passed) and returns the report line.
std::string AnswerBox(HWND box, ULONGLONG deadline) {
  const std::wstring caption = WindowText(box);
  wchar_t text[1024] = {};
  GetDlgItemTextW(box, 0xFFFF, text, 1024);
  Controls controls;
  EnumChildWindows(box, CollectControls, reinterpret_cast<LPARAM>(&controls));

  std::string problems;
  if (caption != L"Quorvex") problems += " caption=" + ToUtf8(caption);
  HWND ok = nullptr;
  if (controls.buttons.size() != 1) {
    problems += " buttons=" + std::to_string(controls.buttons.size());
  } else {
    ok = controls.buttons[0];
    if (GetDlgCtrlID(ok) != IDOK) problems += " button-id=" + std::to_string(GetDlgCtrlID(ok));
  }
  if (controls.icons.size() != 1 || SendMessageW(controls.icons[0], STM_GETICON, 0, 0) == 0) {
    problems += " no-icon";
  }

  // Press OK (or, for a box that has no OK, close it) and wait until it is gone.
  if (ok != nullptr) {
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(ok));
  } else {
    PostMessageW(box, WM_CLOSE, 0, 0);
  }
  // A box still on screen would be found and reported again: however slow
  // the machine, the next search starts only once this one has gone.
  while (IsWindow(box) && IsWindowVisible(box) && GetTickCount64() <= deadline) Sleep(10);

  if (!problems.empty()) return "UNEXPECTED BOX:" + problems + " text=" + ToUtf8(text);
  return "Quorvex: " + ToUtf8(text);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 2;
  std::string command_line_bytes;
  if (!ReadWhole(argv[2], &command_line_bytes)) return 2;
  std::wstring command_line = FromUtf8(command_line_bytes);

  // The program's standard output goes to REPORT_FILE.stdout.
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  const std::wstring output_path = std::wstring(argv[3]) + L".stdout";
  const HANDLE output = CreateFileW(output_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (output == INVALID_HANDLE_VALUE) return 4;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = output;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process = {};
  const BOOL started = CreateProcessW(argv[1], command_line.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &startup, &process);
  CloseHandle(output);
  if (!started) return 3;

  std::string report;
  const ULONGLONG deadline = GetTickCount64() + 60000;
  bool timed_out = false;
  for (;;) {
    if (GetTickCount64() > deadline) {
      TerminateProcess(process.hProcess, 1);
      timed_out = true;
      break;
    }
    const bool ended = WaitForSingleObject(process.hProcess, 10) == WAIT_OBJECT_0;
    Search search{process.dwProcessId, nullptr};
    EnumWindows(FindBox, reinterpret_cast<LPARAM>(&search));
    if (search.box != nullptr) {
      report += AnswerBox(search.box, deadline) + "\n";
      continue;
    }
    if (ended) break;
  }
  // A program ended at the deadline has its exit code set by now.
  WaitForSingleObject(process.hProcess, 5000);
  DWORD exit_code = 0;
  GetExitCodeProcess(process.hProcess, &exit_code);
  report += timed_out ? std::string("timeout\n") : "exit " + std::to_string(exit_code) + "\n";
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);

  const HANDLE out = CreateFileW(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return 4;
  DWORD written = 0;
  WriteFile(out, report.data(), static_cast<DWORD>(report.size()), &written, nullptr);
  CloseHandle(out);
  return 0;
}
