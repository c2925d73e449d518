#include "core/voice/voice_text.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <numeric>

#include "core/upload/unicode_text.h"

namespace quorel {
namespace {

constexpr std::size_t kMaxText = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());

// The Lithuanian letters and the plain letters they are heard as. Lower case only: the table is
// applied after lower-casing.
struct FoldedLetter {
    UChar32 letter;
    UChar32 plain;
};
constexpr FoldedLetter kFoldTable[] = {
    {0x0105, u'a'},  // ą
    {0x010D, u'c'},  // č
    {0x0119, u'e'},  // ę
    {0x0117, u'e'},  // ė
    {0x012F, u'i'},  // į
    {0x0161, u's'},  // š
    {0x016B, u'u'},  // ū
    {0x0173, u'u'},  // ų
    {0x017E, u'z'},  // ž
};

UChar32 folded(UChar32 c) {
    for (const FoldedLetter& entry : kFoldTable) {
        if (entry.letter == c) return entry.plain;
    }
    return c;
}

// Letters, marks and decimal digits make words; everything else separates them.
bool isWordCharacter(UChar32 c) {
    const std::int32_t mask = U_GET_GC_MASK(c);
    return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_ND_MASK)) != 0;
}

// In ASCII every byte is a character of its own, except that CR LF is one.
bool isPlainAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x80 && byte != '\r';
    });
}

// The text cut into user-perceived characters (plain ASCII without ICU: one byte each).
std::vector<std::string_view> characters(std::string_view text) {
    text = text.substr(0, kMaxText);
    if (!isPlainAscii(text)) return UnicodeText::characters(text);
    std::vector<std::string_view> result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) result.push_back(text.substr(i, 1));
    return result;
}

std::size_t distanceOf(const std::vector<std::string_view>& a,
                       const std::vector<std::string_view>& b) {
    if (a.empty()) return b.size();
    if (b.empty()) return a.size();
    // Row by row over a, with one entry per prefix of b.
    std::vector<std::size_t> previous(b.size() + 1);
    std::vector<std::size_t> current(b.size() + 1);
    std::iota(previous.begin(), previous.end(), std::size_t{0});
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
        }
        std::swap(previous, current);
    }
    return previous[b.size()];
}

}  // namespace

std::string VoiceText::normalize(std::string_view text) {
    text = text.substr(0, kMaxText);
    icu::UnicodeString lower = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    // The root locale: the result must not depend on the user's language settings.
    lower.toLower(icu::Locale::getRoot());

    icu::UnicodeString plain;
    for (std::int32_t i = 0; i < lower.length();) {
        const UChar32 c = lower.char32At(i);
        plain.append(folded(c));
        i += U16_LENGTH(c);
    }

    // Whatever diacritics are left are removed by decomposing, dropping the combining marks
    // and composing again.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_SUCCESS(status)) {
        const icu::UnicodeString decomposed = nfd->normalize(plain, status);
        icu::UnicodeString bare;
        for (std::int32_t i = 0; i < decomposed.length();) {
            const UChar32 c = decomposed.char32At(i);
            if (u_charType(c) != U_NON_SPACING_MARK) bare.append(c);
            i += U16_LENGTH(c);
        }
        icu::UnicodeString composed = nfc->normalize(bare, status);
        if (U_SUCCESS(status)) plain = std::move(composed);
    }

    icu::UnicodeString words;
    bool gap = false;
    for (std::int32_t i = 0; i < plain.length();) {
        const UChar32 c = plain.char32At(i);
        i += U16_LENGTH(c);
        if (!isWordCharacter(c)) {
            gap = true;
            continue;
        }
        if (gap && !words.isEmpty()) words.append(u' ');
        gap = false;
        words.append(c);
    }
    std::string result;
    words.toUTF8String(result);
    return result;
}

std::vector<std::string> VoiceText::tokens(std::string_view text) {
    const std::string normalized = normalize(text);
    std::vector<std::string> result;
    std::size_t begin = 0;
    while (begin < normalized.size()) {
        std::size_t end = normalized.find(' ', begin);
        if (end == std::string::npos) end = normalized.size();
        if (end > begin) result.push_back(normalized.substr(begin, end - begin));
        begin = end + 1;
    }
    return result;
}

std::size_t VoiceText::distance(std::string_view a, std::string_view b) {
    return distanceOf(characters(a), characters(b));
}

std::string VoiceText::soundAlike(std::string_view text) {
    // Only ASCII letters change, and ASCII bytes never occur inside a multi-byte UTF-8
    // sequence, so the text is rewritten byte by byte.
    std::string result(text);
    for (char& c : result) {
        switch (c) {
            case 'b':
                c = 'p';
                break;
            case 'd':
                c = 't';
                break;
            case 'g':
                c = 'k';
                break;
            case 'z':
                c = 's';
                break;
            case 'y':
                c = 'i';
                break;
            default:
                break;
        }
    }
    return result;
}

double VoiceText::similarity(std::string_view a, std::string_view b) {
    if (a.empty() || b.empty()) return 0.0;
    if (a == b) return 1.0;
    const std::vector<std::string_view> left = characters(a);
    const std::vector<std::string_view> right = characters(b);
    const std::size_t longer = std::max(left.size(), right.size());
    const std::size_t shorter = std::min(left.size(), right.size());
    const double base =
        1.0 - static_cast<double>(distanceOf(left, right)) / static_cast<double>(longer);

    std::size_t prefix = 0;
    while (prefix < shorter && left[prefix] == right[prefix]) ++prefix;
    const bool changedEnding = prefix > 2 && prefix + 1 >= shorter && left.size() - prefix <= 2 &&
                               right.size() - prefix <= 2;
    const double bonus = changedEnding ? 0.9 : 0.0;
    return std::max(base, bonus);
}

bool VoiceText::matchesWord(std::string_view heard, std::string_view word) {
    if (heard == word) return true;
    const std::string heardSound = soundAlike(heard);
    const std::string wordSound = soundAlike(word);
    if (heardSound == wordSound) return true;
    const std::size_t wordLength = length(word);
    if (wordLength < 5) return false;
    const std::size_t tolerance = wordLength > 7 ? 2 : 1;
    return distance(heard, word) <= tolerance || distance(heardSound, wordSound) <= tolerance;
}

std::size_t VoiceText::length(std::string_view text) {
    return characters(text).size();
}

}  // namespace quorel
