// Text between the program's UTF-8 and the UTF-16 of Windows' wide-character calls. For the
// Windows files of the platform only.
#pragma once

#include <string>
#include <string_view>

namespace tintcheck::os {

std::string ToUtf8(const wchar_t* text);
std::wstring ToUtf16(std::string_view text);

}  // namespace tintcheck::os
