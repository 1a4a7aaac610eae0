// Windows only: UTF-8 <-> UTF-16 for the wide system calls. Invalid input
// becomes U+FFFD rather than failing.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace ondira {

inline std::wstring wide_from_utf8(std::string_view text) {
    // Windows fails a conversion of length 0, so empty text is answered before the call.
    if (text.empty()) return {};
    // With no output buffer the call only returns the count of UTF-16 units needed, which sizes
    // the string for the second call. The explicit length means no terminating zero is counted:
    // the two bytes of "é" give 1.
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

inline std::string utf8_from_wide(std::wstring_view text) {
    if (text.empty()) return {};
    const int size =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    // A size of 0 here means the measuring call failed, and the result then stays empty.
    if (size > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                              nullptr);
    return out;
}

}  // namespace ondira
