#include "core/util/untrusted_text.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace quorel {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// One code point read from the front of `text`, or absent (with `length` 1) for a byte that does
// not start a well-formed UTF-8 sequence: overlong forms, surrogates and values past U+10FFFF
// are ill-formed.
struct Decoded {
    bool valid = false;
    char32_t value = 0;
    std::size_t length = 1;
};

Decoded decode(std::string_view text) {
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {true, lead, 1};
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        minimum = 0x10000;
    } else {
        return {};
    }
    if (text.size() < length) return {};
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return {};
        value = (value << 6) | (byte(i) & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {};
    return {true, value, length};
}

// What a code point becomes: itself, a space or U+FFFD.
char32_t shown(char32_t c) {
    // Tab, line feed, vertical tab, form feed, carriage return, next line, and the Unicode line
    // and paragraph separators would start a new line in a log or on a terminal.
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029) return U' ';
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return kReplacement;
    // Bidirectional embeddings, overrides and isolates can make the text read differently from
    // what it holds.
    if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) return kReplacement;
    return c;
}

void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::string UntrustedText::cleaned(std::string_view text, std::size_t maxCharacters) {
    std::vector<char32_t> characters;
    characters.reserve(std::min(text.size(), maxCharacters + 1));
    while (!text.empty() && characters.size() <= maxCharacters) {
        const Decoded next = decode(text);
        characters.push_back(next.valid ? shown(next.value) : kReplacement);
        text.remove_prefix(next.length);
    }
    if (characters.size() > maxCharacters) {
        characters.resize(maxCharacters == 0 ? 0 : maxCharacters - 1);
        if (maxCharacters > 0) characters.push_back(U'…');
    }
    std::string out;
    out.reserve(characters.size());
    for (const char32_t c : characters) append(out, c);
    return out;
}

}  // namespace quorel
