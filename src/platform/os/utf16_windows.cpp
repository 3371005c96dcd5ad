/*
 * Converts text between UTF-8 and UTF-16 with the Windows code-page calls, each in two passes: one
 * measures the result, the second fills a string of exactly that size.
 */
#include "platform/os/utf16_windows.h"

#include <windows.h>

namespace tintcheck::os {

std::string ToUtf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // With length -1 the size counts the closing null, so 1 means empty text and 0 a failed
    // conversion; both give an empty string.
    if (size <= 1) return {};
    std::string utf8(static_cast<std::size_t>(size - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
    return utf8;
}

std::wstring ToUtf16(std::string_view text) {
    if (text.empty()) return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring utf16(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf16.data(), size);
    return utf16;
}

}  // namespace tintcheck::os
