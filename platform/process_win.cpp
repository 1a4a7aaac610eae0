#include "platform/process.h"

// The Windows headers depend on their order (winsock2.h ahead of windows.h,
// windows.h ahead of the API headers): kept as written.
// clang-format off
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
// clang-format on

#include "platform/socket.h"
#include "platform/windows_text.h"

namespace ondira {

namespace {

// One argument quoted as the C runtime's parser (CommandLineToArgvW) reads
// it back: backslashes are literal unless they precede a quote.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') line.append(backslashes * 2 + 1, L'\\');
        else line.append(backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

}  // namespace

// No handle is inherited (bInheritHandles false) and the child is detached
// from our console: nothing it prints can reach a JSON-lines stream.
Status launch_detached(const std::vector<std::string>& argv) {
    if (argv.empty()) return fail("aucun programme");
    std::wstring line;
    for (const std::string& arg : argv) {
        if (!line.empty()) line += L' ';
        append_quoted(line, wide_from_utf8(arg));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP,
                          nullptr, nullptr, &startup, &info)) {
        const int err = static_cast<int>(::GetLastError());
        return fail(ErrorCode::unspecified, os_error_text(err), err);
    }
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return {};
}

// The shell may hand the verb to an extension through COM, so the calling
// thread joins an apartment for the call. No error dialog: a failure is
// only returned. The program starts in its own folder: what it runs by a
// bare name (a script's netsh) is then looked up there first, never in a
// folder of ours that the user can write.
Status start_elevated(const std::filesystem::path& program, const std::string& parameters) {
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const std::wstring file = program.wstring();
    const std::wstring folder = program.parent_path().wstring();
    const std::wstring arguments = wide_from_utf8(parameters);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"runas";
    info.lpFile = file.c_str();
    info.lpParameters = arguments.c_str();
    info.lpDirectory = folder.c_str();
    info.nShow = SW_HIDE;
    const BOOL started = ::ShellExecuteExW(&info);
    const int err = started ? 0 : static_cast<int>(::GetLastError());
    if (SUCCEEDED(com)) ::CoUninitialize();
    if (!started) return fail(ErrorCode::unspecified, os_error_text(err), err);
    return {};
}

std::optional<std::filesystem::path> system_program(const std::string& name) {
    wchar_t folder[MAX_PATH];
    const UINT n = ::GetSystemDirectoryW(folder, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return std::nullopt;
    return std::filesystem::path(std::wstring(folder, n)) / wide_from_utf8(name);
}

Result<std::filesystem::path> own_executable() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) {
            const int err = static_cast<int>(::GetLastError());
            return fail(ErrorCode::unspecified, os_error_text(err), err);
        }
        if (n < buffer.size()) return std::filesystem::path(buffer.substr(0, n));
        buffer.resize(buffer.size() * 2);
    }
}

bool is_executable(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

std::vector<std::string> arguments_in_utf8(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) return {argv, argv + argc};
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) args.push_back(utf8_from_wide(wide[i]));
    ::LocalFree(wide);
    return args;
}

std::string replace_process(const std::filesystem::path&, char**) { return "Windows cannot replace a running process"; }

}  // namespace ondira
