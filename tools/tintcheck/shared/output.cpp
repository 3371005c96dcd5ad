/*
 * Writes lines to standard output and formats what goes in them: JSON on one line, UTC times to
 * the millisecond, and message data as text when printable, as hexadecimal otherwise.
 */
#include "shared/output.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace tintcheck::tool {

namespace {
bool IsPrintable(std::string_view data) {
    for (const char c : data) {
        // Only 0x20 to 0x7E counts as printable. Higher bytes fail whether char is signed, where
        // they turn negative, or unsigned.
        if (c < 0x20 || c >= 0x7F) return false;
    }
    return true;
}

std::string Hex(std::string_view data) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : data) {
        hex += kDigits[static_cast<unsigned char>(c) >> 4];
        hex += kDigits[static_cast<unsigned char>(c) & 0xF];
    }
    return hex;
}
}  // namespace

void Line(std::string_view text) {
    // errno is cleared first so that a failure which sets no errno reports "write failed" instead
    // of a stale error.
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
                         std::fputc('\n', stdout) != EOF && std::fflush(stdout) == 0;
    if (!written) {
        throw OutputError{std::string("cannot write to standard output: ") +
                          (errno != 0 ? std::strerror(errno) : "write failed")};
    }
}

std::string JsonLine(const nlohmann::json& document) {
    // The replace handler writes invalid UTF-8 as a replacement character instead of throwing.
    return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string IsoTime(std::chrono::system_clock::time_point at) {
    using namespace std::chrono;
    const auto milliseconds = floor<std::chrono::milliseconds>(at);
    const auto day = floor<days>(milliseconds);
    const year_month_day date{day};
    // Example: 1.5 seconds past midnight gives hours 0, minutes 0, seconds 1 and subseconds 500.
    const hh_mm_ss time{milliseconds - day};
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    return text;
}

std::string Timestamp() { return IsoTime(std::chrono::system_clock::now()); }

std::string ShowData(std::string_view data) {
    if (IsPrintable(data)) return nlohmann::json(std::string(data)).dump();
    return "hex:" + Hex(data);
}

void PutData(nlohmann::json& document, std::string_view data) {
    if (IsPrintable(data)) {
        document["data"] = std::string(data);
    } else {
        document["data_hex"] = Hex(data);
    }
}

}  // namespace tintcheck::tool
