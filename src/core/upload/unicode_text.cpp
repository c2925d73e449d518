#include "core/upload/unicode_text.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>

namespace quorel {
namespace {

constexpr std::size_t kMaxWalk = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());

bool isWhiteSpaceOrLineBreak(UChar32 c) {
    if (c < 0) return false;  // ill-formed bytes
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
    const auto type = static_cast<UCharCategory>(u_charType(c));
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

// Walks the text's extended grapheme clusters with ICU. `visit(offset)` is called with the byte
// offset after each cluster and returns false to stop. Texts longer than ICU's 32-bit offsets are
// walked in their first kMaxWalk bytes only.
template <class Visit>
void forEachClusterEnd(std::string_view text, Visit visit) {
    text = text.substr(0, kMaxWalk);
    if (text.empty()) return;
    const auto length = static_cast<std::int32_t>(text.size());
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), length, &status);
    std::unique_ptr<UText, decltype(&utext_close)> closer(utext, &utext_close);
    std::unique_ptr<icu::BreakIterator> clusters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (clusters && U_SUCCESS(status)) clusters->setText(utext, status);
    if (!clusters || U_FAILURE(status)) {
        // Without ICU data fall back to code points, which still never splits a UTF-8 sequence.
        std::int32_t i = 0;
        while (i < length) {
            UChar32 c;
            U8_NEXT(text.data(), i, length, c);
            if (!visit(i)) return;
        }
        return;
    }
    clusters->first();
    for (std::int32_t end = clusters->next(); end != icu::BreakIterator::DONE;
         end = clusters->next()) {
        if (!visit(end)) return;
    }
}

}  // namespace

std::string_view UnicodeText::trimmed(std::string_view text) {
    // ICU walks with 32-bit offsets: the leading blanks are looked for in a window at the front
    // and the trailing ones in a window at the back.
    const std::size_t window = std::min<std::size_t>(text.size(), kMaxWalk);
    const char* front = text.data();
    const auto frontLength = static_cast<std::int32_t>(window);
    std::int32_t begin = 0;
    while (begin < frontLength) {
        std::int32_t next = begin;
        UChar32 c;
        U8_NEXT(front, next, frontLength, c);
        if (!isWhiteSpaceOrLineBreak(c)) break;
        begin = next;
    }
    text.remove_prefix(static_cast<std::size_t>(begin));

    const std::size_t backWindow = std::min<std::size_t>(text.size(), kMaxWalk);
    const char* back = text.data() + (text.size() - backWindow);
    std::int32_t end = static_cast<std::int32_t>(backWindow);
    while (end > 0) {
        std::int32_t previous = end;
        UChar32 c;
        U8_PREV(back, 0, previous, c);
        if (!isWhiteSpaceOrLineBreak(c)) break;
        end = previous;
    }
    text.remove_suffix(backWindow - static_cast<std::size_t>(end));
    return text;
}

std::string UnicodeText::prefix(std::string_view text, std::size_t maxCharacters) {
    // Every character takes at least one byte.
    if (text.size() <= maxCharacters) return std::string(text);
    if (maxCharacters == 0) return {};
    std::size_t count = 0;
    std::size_t cut = text.size();
    forEachClusterEnd(text, [&](std::int32_t end) {
        if (++count < maxCharacters) return true;
        cut = static_cast<std::size_t>(end);
        return false;
    });
    return std::string(text.substr(0, cut));
}

std::size_t UnicodeText::characterCount(std::string_view text) {
    std::size_t count = 0;
    forEachClusterEnd(text, [&](std::int32_t) {
        ++count;
        return true;
    });
    return count;
}

std::vector<std::string_view> UnicodeText::characters(std::string_view text) {
    std::vector<std::string_view> result;
    std::size_t begin = 0;
    forEachClusterEnd(text, [&](std::int32_t end) {
        const auto at = static_cast<std::size_t>(end);
        result.push_back(text.substr(begin, at - begin));
        begin = at;
        return true;
    });
    return result;
}

}  // namespace quorel
