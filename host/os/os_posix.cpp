// The host tool's operating-system calls on Linux and other POSIX systems.
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "host/os/os.h"

namespace host::os {

static_assert(sizeof(termios) <= 128, "RawTerminal keeps the saved terminal state inline");

const char *module_file_name() { return "velmora_plc.so"; }

std::string state_dir() {
    if (const char *dir = std::getenv("PLC_HOST_STATE_DIR"); dir && *dir) return dir;
    if (const char *dir = std::getenv("XDG_STATE_HOME"); dir && *dir) return std::string(dir) + "/plc_host";
    const char *home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.local/state/plc_host";
}

std::string host_name() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    return name;
}

std::string executable_dir() {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string path(buf, static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

void *load_library(const std::string &path, std::string &error) {
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *why = dlerror();
        error = why ? why : "unknown loader error";
    }
    return handle;
}

void *find_symbol(void *library, const char *name) { return dlsym(library, name); }

bool file_exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool reader_closed_pipe(int err) { return err == EPIPE; }

void use_lf_line_ends() {}

bool stdin_is_terminal() { return isatty(STDIN_FILENO) == 1; }
bool stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

bool terminal_draws_ansi() {
    const char *term = std::getenv("TERM");
    return stdout_is_terminal() && !(term && std::strcmp(term, "dumb") == 0);
}

void terminal_size(int &rows, int &columns) {
    struct winsize ws;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        rows = ws.ws_row;
        columns = ws.ws_col;
    } else {
        rows = 24;
        columns = 80;
    }
}

RawTerminal::RawTerminal(bool) {
    termios t;
    if (tcgetattr(STDIN_FILENO, &t) != 0) return;
    std::memcpy(saved_, &t, sizeof t);
    // Keys arrive one by one without echo; ISIG stays on so that Ctrl-C still
    // raises SIGINT and reaches the interrupt handler.
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    active_ = tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0;
}

RawTerminal::~RawTerminal() {
    if (!active_) return;
    termios t;
    std::memcpy(&t, saved_, sizeof t);
    tcsetattr(STDIN_FILENO, TCSANOW, &t);
}

namespace {

// One byte of standard input within timeout_ms: the byte, kNoKey, or
// kEndOfInput.
int read_byte(int timeout_ms) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return RawTerminal::kNoKey;
    unsigned char c;
    const ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n == 0) return RawTerminal::kEndOfInput;
    if (n < 0) return RawTerminal::kNoKey;
    return c;
}

}  // namespace

int RawTerminal::read_key(int timeout_ms) {
    const int c = read_byte(timeout_ms);
    if (c != 27) return c;
    // A key's escape sequence arrives at once; Escape on its own is followed
    // by nothing within a few milliseconds.
    const int intro = read_byte(10);
    if (intro != '[' && intro != 'O') return intro < 0 ? 27 : kNoKey;
    std::string body;
    for (;;) {
        const int b = read_byte(10);
        if (b < 0) return kNoKey;
        if (b >= 0x40 && b <= 0x7e) {
            body += static_cast<char>(b);
            break;
        }
        body += static_cast<char>(b);
    }
    if (body == "A") return kKeyUp;
    if (body == "B") return kKeyDown;
    if (body == "5~") return kKeyPageUp;
    if (body == "6~") return kKeyPageDown;
    return kNoKey;
}

static std::atomic<bool> *g_interrupt_flag = nullptr;

extern "C" void host_on_signal(int) {
    if (g_interrupt_flag) g_interrupt_flag->store(true);
}

void install_interrupt_handler(std::atomic<bool> *flag) {
    g_interrupt_flag = flag;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = host_on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    // A reader that closes a pipe early must not kill the tool before it
    // has stopped the module.
    signal(SIGPIPE, SIG_IGN);
}

}  // namespace host::os
