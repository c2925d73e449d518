#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/projects/project_catalog.h"

namespace quorel {

// What the built-in recogniser may hear: a JSGF grammar of the command phrases and a
// pronunciation dictionary for its words, written in the English acoustic model's phones (the
// CMU phone set). The command grammar accepts the wake word followed by a stop phrase
// (optionally followed by the word for the recording: "sustabdyk įrašymą"), a start
// phrase optionally followed by a project filler word and a project's name, or an assign phrase
// optionally followed by a project's name. Any of them may end in one of a few words people add
// after a command ("please", "prašau"): without them the trailing speech would be forced onto
// the closest project name. The command words are plain ASCII in the parser's normalised form, so
// the recognised text, once withoutTrailingWords() has removed the added words, goes straight to
// CommandParser.
//
// The Lithuanian command words have hand-written pronunciations. Project names are spelled with
// a small Lithuanian letter-to-phone rule, and words the English lexicon knows also get its
// pronunciations, so "Alpha" is understood in either language.
class CommandGrammar {
  public:
    // One dictionary word with its pronunciations (each a space-separated phone sequence).
    struct Entry {
        std::string word;
        std::vector<std::string> pronunciations;

        bool operator==(const Entry&) const = default;
    };

    // The English pronunciations of a lower-case word; empty for a word it does not know.
    using EnglishLexicon = std::function<std::vector<std::string>(std::string_view word)>;

    // The grammar for the command phrases and the projects of `catalog`.
    CommandGrammar(const ProjectCatalog& catalog, const EnglishLexicon& english);

    // The first character of the words added after a command; no other word has it.
    static constexpr char kTrailingMark = '_';
    // The command grammar's JSGF text.
    const std::string& jsgf() const { return jsgf_; }
    // The recogniser's text without the words added after the command (those that begin with
    // kTrailingMark).
    static std::string withoutTrailingWords(std::string_view text);
    // The dictionary's entries in the order of first use, each word once.
    const std::vector<Entry>& entries() const { return entries_; }
    // The dictionary in the recogniser's file format: one line per pronunciation, "word PH PH",
    // the second and later ones of a word written "word(2) …".
    std::string dictionary() const;

    // The project words the grammar offers, each as its words joined by single spaces.
    const std::vector<std::string>& projectPhrases() const { return projectPhrases_; }

    // The pronunciation of a normalised word by the Lithuanian letter-to-phone rule; empty when
    // the word has a character the rule does not know.
    static std::string lithuanianPronunciation(std::string_view word);

  private:
    void add(std::string_view word, const std::vector<std::string>& pronunciations);

    std::string jsgf_;
    std::vector<Entry> entries_;
    std::vector<std::string> projectPhrases_;
};

}  // namespace quorel
