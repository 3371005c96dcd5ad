/*
 * Lowercases code points through a sorted table of ranges, and decodes UTF-8 into code points. The
 * binary search in SimpleLowercase needs the included table to list ranges in ascending order of
 * first, without overlap. DecodeUtf8 never fails.
 */
#include "messaging/unicode_text.h"

#include <algorithm>
#include <iterator>

namespace tintcheck {

namespace {

// A run from first to last inclusive, in which every stride-th code point counted from first
// lowercases by adding delta.
struct LowercaseRange {
    char32_t first;
    char32_t last;
    std::int32_t delta;
    std::int32_t stride;
};

constexpr LowercaseRange kLowercaseRanges[] = {
#include "messaging/unicode_lowercase.inc"
};

constexpr char32_t kReplacementCharacter = 0xFFFD;

}  // namespace

char32_t SimpleLowercase(char32_t code) noexcept {
    const auto after = std::upper_bound(std::begin(kLowercaseRanges), std::end(kLowercaseRanges), code,
                                        [](char32_t c, const LowercaseRange& range) { return c < range.first; });
    if (after == std::begin(kLowercaseRanges)) return code;
    const LowercaseRange& range = *std::prev(after);
    // Example: in a range {0x100, 0x12F, +1, 2}, 0x102 maps to 0x103, while 0x101 is off the
    // stride and stays.
    if (code > range.last || (code - range.first) % static_cast<char32_t>(range.stride) != 0) return code;
    return static_cast<char32_t>(static_cast<std::int32_t>(code) + range.delta);
}

std::u32string DecodeUtf8(std::string_view text) {
    std::u32string codes;
    codes.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t code = 0;
        char32_t smallest = 0;
        if (lead < 0x80) {
            codes.push_back(lead);
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2, code = lead & 0x1Fu, smallest = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, code = lead & 0x0Fu, smallest = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, code = lead & 0x07u, smallest = 0x10000;
        }
        // An invalid lead byte keeps length 0 and consumes only itself. A sequence cut short
        // consumes only the bytes read, so E2 82 41 gives U+FFFD, then 'A'.
        std::size_t taken = 1;
        while (length != 0 && taken < length && i + taken < text.size() &&
               (static_cast<unsigned char>(text[i + taken]) & 0xC0) == 0x80) {
            code = code << 6 | (static_cast<unsigned char>(text[i + taken]) & 0x3Fu);
            ++taken;
        }
        // The smallest check rejects overlong forms, such as C0 80, which decodes to 0.
        const bool valid = length != 0 && taken == length && code >= smallest && code <= 0x10FFFF &&
                           !(code >= 0xD800 && code <= 0xDFFF);
        codes.push_back(valid ? code : kReplacementCharacter);
        i += taken;
    }
    return codes;
}

}  // namespace tintcheck
