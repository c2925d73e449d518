// Feeds arbitrary bytes, valid UTF-8 or not, to the voice text operations and the command
// parser. The input is an utterance, optionally preceded by project names: everything before a
// first line feed is a list of names separated by '|', which becomes the parser's catalogue.
// Checked: normalising is idempotent and its tokens are its words; soundAlike is idempotent;
// the distance is a metric on the forms (zero to itself, symmetric, the length to nothing);
// similarity stays within 0 and 1 and is 1 for equal forms; a matched project is one of the
// catalogue's.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/projects/project_catalog.h"
#include "core/voice/command_parser.h"
#include "core/voice/voice_text.h"

namespace {

using quorel::VoiceText;

std::vector<quorel::Project> projectsFrom(std::string_view names) {
    std::vector<quorel::Project> projects;
    std::size_t at = 0;
    while (at <= names.size() && projects.size() < 8) {
        const std::size_t end = std::min(names.find('|', at), names.size());
        quorel::Project project;
        project.id = "p" + std::to_string(projects.size());
        project.name = std::string(names.substr(at, end - at));
        projects.push_back(std::move(project));
        at = end + 1;
    }
    return projects;
}

void checkText(std::string_view text) {
    const std::string normal = VoiceText::normalize(text);
    if (VoiceText::normalize(normal) != normal) std::abort();
    std::string joined;
    for (const auto& word : VoiceText::tokens(text)) {
        if (word.empty()) std::abort();
        if (!joined.empty()) joined += ' ';
        joined += word;
    }
    if (joined != normal) std::abort();

    const std::string alike = VoiceText::soundAlike(normal);
    if (VoiceText::soundAlike(alike) != alike) std::abort();
}

void checkPair(std::string_view a, std::string_view b) {
    const std::string x = VoiceText::normalize(a);
    const std::string y = VoiceText::normalize(b);
    if (VoiceText::distance(x, x) != 0) std::abort();
    if (VoiceText::distance(x, y) != VoiceText::distance(y, x)) std::abort();
    if (VoiceText::distance(x, "") != VoiceText::length(x)) std::abort();
    const double similarity = VoiceText::similarity(x, y);
    if (!(similarity >= 0.0 && similarity <= 1.0)) std::abort();
    if (!x.empty() && VoiceText::similarity(x, x) != 1.0) std::abort();
    if (!x.empty() && !VoiceText::matchesWord(x, x)) std::abort();
    (void)VoiceText::matchesWord(x, y);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\n');
    const std::string_view names = split == std::string_view::npos ? "" : input.substr(0, split);
    const std::string_view utterance =
        split == std::string_view::npos ? input : input.substr(split + 1);

    checkText(utterance);
    checkText(names);
    checkPair(utterance, names);

    const auto projects = projectsFrom(names);
    const quorel::ProjectCatalog catalog(projects);
    const auto command = quorel::CommandParser::parse(utterance, catalog);
    if (command && command->projectMatch() && command->projectMatch()->project()) {
        const auto& matched = *command->projectMatch()->project();
        if (std::find(projects.begin(), projects.end(), matched) == projects.end()) std::abort();
    }
    // The wake word alone is no command.
    if (quorel::CommandParser::isWakeOnly(utterance) && command) std::abort();
    return 0;
}
