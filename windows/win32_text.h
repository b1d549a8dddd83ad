#pragma once

#include <string>
#include <string_view>

#include "windows/win32_api.h"

// Text conversions at the Windows boundary. Inside the program texts are
// UTF-8 and file contents are bytes in the system ANSI code page; Windows
// wants UTF-16.
namespace varnolt::win32 {

// Inline, so that the file functions need nothing beyond their own file.
inline std::wstring ToWide(std::string_view bytes, UINT codePage) {
    if (bytes.empty()) return {};
    const int length = static_cast<int>(bytes.size());
    const int needed = MultiByteToWideChar(codePage, 0, bytes.data(), length, nullptr, 0);
    if (needed <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(needed), L'\0');
    MultiByteToWideChar(codePage, 0, bytes.data(), length, wide.data(), needed);
    return wide;
}

inline std::string FromWide(std::wstring_view wide, UINT codePage) {
    if (wide.empty()) return {};
    const int length = static_cast<int>(wide.size());
    const int needed = WideCharToMultiByte(codePage, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return {};
    std::string bytes(static_cast<std::size_t>(needed), '\0');
    WideCharToMultiByte(codePage, 0, wide.data(), length, bytes.data(), needed, nullptr, nullptr);
    return bytes;
}

inline std::wstring Utf8ToWide(std::string_view utf8) {
    return ToWide(utf8, CP_UTF8);
}
inline std::string WideToUtf8(std::wstring_view wide) {
    return FromWide(wide, CP_UTF8);
}
inline std::wstring AnsiToWide(std::string_view ansi) {
    return ToWide(ansi, CP_ACP);
}
inline std::string WideToAnsi(std::wstring_view wide) {
    return FromWide(wide, CP_ACP);
}

// The system's text for an error code, UTF-8, without the trailing line break.
inline std::string ErrorText(unsigned long code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length > 0 ? std::wstring(buffer, length) : std::wstring();
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.pop_back();
    if (text.empty()) return "error " + std::to_string(code);
    return WideToUtf8(text);
}

struct LocalTime {
    int year, month, day, hour, minute, second;
};

// The general date-time form of `time` in the user's locale: short date, a
// blank, long time; a time of exactly midnight shows the date alone.
std::wstring GeneralDateTime(const LocalTime& time);

}  // namespace varnolt::win32
