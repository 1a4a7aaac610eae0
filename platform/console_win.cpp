// The Windows half of platform/console.h. The console speaks UTF-8 both
// ways, and the standard streams are binary: in text mode the C runtime
// would turn every "\n" of a JSON line into "\r\n".
#include "platform/console.h"

// The Windows headers depend on their order (winsock2.h ahead of windows.h,
// windows.h ahead of the API headers): kept as written.
// clang-format off
#include <windows.h>
#include <fcntl.h>
#include <io.h>
// clang-format on

#include <chrono>
#include <cstdio>
#include <thread>

namespace ondira {

void prepare_standard_streams() {
    ::SetConsoleOutputCP(CP_UTF8);
    ::SetConsoleCP(CP_UTF8);
    for (int fd : {STANDARD_INPUT, STANDARD_OUTPUT, STANDARD_ERROR}) ::_setmode(fd, _O_BINARY);
}

bool is_terminal(int fd) {
    DWORD mode = 0;
    return ::GetConsoleMode(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)), &mode) != 0;
}

void discard_pending_input(int fd) {
    HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    DWORD mode = 0;
    if (h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode)) (void)::FlushConsoleInputBuffer(h);
}

std::optional<int> terminal_width(int fd) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)), &info)) return std::nullopt;
    const int width = info.srWindow.Right - info.srWindow.Left + 1;
    if (width <= 0) return std::nullopt;
    return width;
}

// Windows cannot wait on a pipe and a socket at once: the input is looked
// at every 50 ms (bytes in a pipe, or its end; any event on a console),
// and the waker in between.
InputWait wait_input(int fd, const Waker* waker) {
    HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (h == INVALID_HANDLE_VALUE) return InputWait::failed;
    const DWORD type = ::GetFileType(h);
    for (;;) {
        if (waker != nullptr && waker->valid() &&
            wait_readable(waker->native(), nullptr, std::chrono::milliseconds(0)) == WaitOutcome::ready)
            return InputWait::woken;
        if (type == FILE_TYPE_PIPE) {
            DWORD available = 0;
            if (!::PeekNamedPipe(h, nullptr, 0, nullptr, &available, nullptr)) return InputWait::ready;  // its end
            if (available > 0) return InputWait::ready;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } else if (type == FILE_TYPE_CHAR) {
            if (::WaitForSingleObject(h, 50) == WAIT_OBJECT_0) return InputWait::ready;
        } else {
            return InputWait::ready;  // a file: reading never blocks
        }
    }
}

long read_input(int fd, void* buf, std::size_t len) {
    return static_cast<long>(::_read(fd, buf, static_cast<unsigned>(len < (1u << 30) ? len : (1u << 30))));
}

}  // namespace ondira
