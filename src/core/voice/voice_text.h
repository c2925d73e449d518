#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorel {

// The text operations that voice commands and project names are compared with. The recogniser
// delivers free text with wrong case, punctuation, missing or extra diacritics, words split in
// two and voiced consonants heard as unvoiced ones; these operations bring such text to one form
// and measure how far two forms are apart. All of them are pure functions of their UTF-8 input;
// lengths and distances count user-perceived characters (extended grapheme clusters).
class VoiceText {
  public:
    // Lower case, Lithuanian letters folded to their plain letters, every other diacritic
    // removed, and every run of characters that are not letters, marks or decimal digits turned
    // into one space between words (none at either end). "Quorel, pradėk įrašą!" becomes
    // "quorel pradek irasa"; a text of only blanks and dashes becomes "".
    static std::string normalize(std::string_view text);

    // The words of the normalised text, in order; never an empty word.
    static std::vector<std::string> tokens(std::string_view text);

    // The Levenshtein distance: insertions, deletions and substitutions of one character each
    // cost 1. The distance to the empty string is the other string's length.
    static std::size_t distance(std::string_view a, std::string_view b);

    // The text with voiced consonants replaced by their unvoiced partners (b→p, d→t, g→k, z→s)
    // and y by i, the confusions the recogniser makes most often. Meant for normalised text.
    static std::string soundAlike(std::string_view text);

    // How alike two forms are, from 0 (nothing in common, or either empty) to 1 (equal): one
    // minus the distance relative to the longer length, raised to 0.9 when the two share a
    // prefix of more than two characters that leaves at most two characters of each behind and
    // covers all but at most one character of the shorter (a changed grammatical ending).
    static double similarity(std::string_view a, std::string_view b);

    // Whether a heard word stands for a command word: equal, equal in sound-alike form, or, for
    // command words of five or more characters, within one edit (two for words longer than
    // seven characters) as heard or in sound-alike form. Command words of four characters or
    // fewer need an exact or sound-alike hit: "stob" is "stop", "stup" is not.
    static bool matchesWord(std::string_view heard, std::string_view word);

    // The number of user-perceived characters.
    static std::size_t length(std::string_view text);
};

}  // namespace quorel
