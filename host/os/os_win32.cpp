// The host tool's operating-system calls on Windows.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/os/os.h"

namespace host::os {

const char *module_file_name() { return "velmora_plc.dll"; }

std::string state_dir() {
    if (const char *dir = std::getenv("PLC_HOST_STATE_DIR"); dir && *dir) return dir;
    const char *base = std::getenv("LOCALAPPDATA");
    return std::string(base && *base ? base : ".") + "\\plc_host";
}

std::string host_name() {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    if (!GetComputerNameA(name, &size) || size == 0) return "localhost";
    return std::string(name, size);
}

std::string executable_dir() {
    char buf[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    if (n == 0 || n >= sizeof buf) return ".";
    std::string path(buf, n);
    const size_t sep = path.find_last_of("\\/");
    return sep == std::string::npos ? "." : path.substr(0, sep);
}

void *load_library(const std::string &path, std::string &error) {
    // No message boxes for a DLL that cannot be loaded: the tool reports it.
    const UINT old_mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE handle = LoadLibraryA(path.c_str());
    const DWORD code = GetLastError();
    SetErrorMode(old_mode);
    if (!handle) {
        char text[512] = {};
        const DWORD len = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                         code, 0, text, sizeof text, nullptr);
        std::string why = len ? std::string(text, len) : std::string();
        while (!why.empty() && (why.back() == '\n' || why.back() == '\r' || why.back() == ' ')) why.pop_back();
        error = "LoadLibrary error " + std::to_string(code) + (why.empty() ? "" : " (" + why + ")");
    }
    return reinterpret_cast<void *>(handle);
}

void *find_symbol(void *library, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}

bool file_exists(const std::string &path) {
    const DWORD attr = GetFileAttributesA(path.c_str());
    return attr != INVALID_FILE_ATTRIBUTES && !(attr & FILE_ATTRIBUTE_DIRECTORY);
}

bool reader_closed_pipe(int err) {
    // The C runtime reports a pipe whose reader has gone as EINVAL; the
    // system's own error tells it apart from other invalid writes.
    const DWORD last = GetLastError();
    return err == EPIPE || last == ERROR_NO_DATA || last == ERROR_BROKEN_PIPE || last == ERROR_PIPE_NOT_CONNECTED;
}

// _isatty is true for every character device, the NUL device included, so a
// run with its input from NUL would take it for a terminal that was closed at
// once. Only a handle that has a console mode is a terminal.
static bool is_console(DWORD which, FILE *stream) {
    DWORD mode;
    return _isatty(_fileno(stream)) != 0 && GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

bool stdin_is_terminal() { return is_console(STD_INPUT_HANDLE, stdin); }
bool stdout_is_terminal() { return is_console(STD_OUTPUT_HANDLE, stdout); }

void use_lf_line_ends() {
    // The C runtime's text mode turns every LF into CR LF.
    if (!is_console(STD_OUTPUT_HANDLE, stdout)) _setmode(_fileno(stdout), _O_BINARY);
    if (!is_console(STD_ERROR_HANDLE, stderr)) _setmode(_fileno(stderr), _O_BINARY);
}

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

bool terminal_draws_ansi() {
    // Wine's console accepts the virtual-terminal mode but, on a Unix
    // terminal, strips the escape bytes from the output, so under wine the
    // line view is the one that works.
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    if (ntdll && GetProcAddress(ntdll, "wine_get_version")) return false;
    // Elsewhere asking for virtual-terminal processing is the test: consoles
    // that cannot do it refuse the mode. The console's mode is left as it was.
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (!stdout_is_terminal() || !GetConsoleMode(out, &mode)) return false;
    if (!SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) return false;
    DWORD now = 0;
    const bool on = GetConsoleMode(out, &now) && (now & ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    SetConsoleMode(out, mode);
    return on;
}

void terminal_size(int &rows, int &columns) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
        rows = info.srWindow.Bottom - info.srWindow.Top + 1;
        columns = info.srWindow.Right - info.srWindow.Left + 1;
    } else {
        rows = 24;
        columns = 80;
    }
}

namespace {

// The console modes RawTerminal saves, and which of them it changed.
struct SavedModes {
    DWORD output = 0, input = 0;
    bool output_changed = false, input_changed = false;
};
static_assert(sizeof(SavedModes) <= 128, "RawTerminal keeps the saved console modes inline");

}  // namespace

RawTerminal::RawTerminal(bool draws_ansi) {
    SavedModes saved;
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (draws_ansi && GetConsoleMode(out, &saved.output))
        saved.output_changed = SetConsoleMode(out, saved.output | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
    // Keys one by one, without the console's own line editing and echo;
    // Ctrl-C still reaches the interrupt handler.
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (GetConsoleMode(in, &saved.input))
        saved.input_changed = SetConsoleMode(in, ENABLE_PROCESSED_INPUT) != 0;
    std::memcpy(saved_, &saved, sizeof saved);
    active_ = saved.output_changed || saved.input_changed;
}

RawTerminal::~RawTerminal() {
    if (!active_) return;
    SavedModes saved;
    std::memcpy(&saved, saved_, sizeof saved);
    if (saved.output_changed) SetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), saved.output);
    if (saved.input_changed) SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), saved.input);
}

int RawTerminal::read_key(int timeout_ms) {
    // Waiting on the console's input handle, not polling it: wine's console
    // reads the Unix terminal only while a program waits for input, and
    // otherwise leaves the keys to the terminal's own echo.
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeout_ms > 0 ? timeout_ms : 0);
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        const DWORD wait = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
        const DWORD r = WaitForSingleObject(in, wait);
        if (r == WAIT_TIMEOUT) return kNoKey;
        if (r != WAIT_OBJECT_0) return kEndOfInput;
        INPUT_RECORD record;
        DWORD got = 0;
        if (!ReadConsoleInputA(in, &record, 1, &got)) return kEndOfInput;
        if (got == 0 || record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) continue;
        switch (record.Event.KeyEvent.wVirtualKeyCode) {
            case VK_UP: return kKeyUp;
            case VK_DOWN: return kKeyDown;
            case VK_PRIOR: return kKeyPageUp;
            case VK_NEXT: return kKeyPageDown;
            default: break;
        }
        const int c = static_cast<unsigned char>(record.Event.KeyEvent.uChar.AsciiChar);
        if (c != 0) return c;  // a key without a character (Shift, say) waits on
    }
}

static std::atomic<bool> *g_interrupt_flag = nullptr;

static BOOL WINAPI on_console_event(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
        if (g_interrupt_flag) g_interrupt_flag->store(true);
        return TRUE;
    }
    return FALSE;
}

void install_interrupt_handler(std::atomic<bool> *flag) {
    g_interrupt_flag = flag;
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

}  // namespace host::os
