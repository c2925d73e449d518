#include "sphinx/builtin_recognizer.h"

#include <fcntl.h>
#include <pocketsphinx.h>
#include <sphinxbase/err.h>
#include <sphinxbase/fsg_model.h>
#include <sphinxbase/jsgf.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <system_error>
#include <utility>

#include "core/storage/private_files.h"
#include "core/voice/command_grammar.h"
#include "core/voice/command_parser.h"
#include "core/voice/voice_command.h"
#include "sphinx/command_odds.h"

namespace quorel {
namespace {

constexpr const char* kCommandSearch = "commands";
constexpr const char* kDictionaryFile = "commands.dict";
// The phonetic language model the English model comes with, beside the acoustic model's folder.
constexpr const char* kPhoneLanguageModel = "en-us-phone.lm.bin";

// The command decoder's settings. The beams are wide (the grammar is small, so this costs
// little) because the default ones prune the right path of a short command before its end. The
// language weight 10 is the one the grammar's weights are scaled with when it is built.
constexpr const char* kBeam = "1e-80";
constexpr const char* kWordBeam = "1e-60";
constexpr const char* kLanguageWeight = "10";
constexpr float kLanguageWeightValue = 10.0F;
// The free phone decoder's settings, with the same beams. Context-independent phones keep its
// search small, and evaluating the acoustic model's Gaussians only every second frame (reusing
// the best ones in between) halves the rest of its cost; both make the phones' score a little
// worse, which only moves the threshold (kMinScorePerFrame) and widens the gap between commands
// and other speech. Of the language weights tried (3 to 10), 5 separated the two best: a lower
// one lets the phones fit commands too well, a higher one holds them to the phonetic language
// model so much that other speech fits them worse than the command grammar.
constexpr const char* kPhoneLanguageWeight = "5";
constexpr const char* kPhoneFrameStep = "2";
// The start of the dither noise's pseudo-random sequence.
constexpr std::uint32_t kDitherSeed = 12'345;

// The English pronunciation dictionary: "word PH PH", alternatives written "word(2) …".
std::unordered_map<std::string, std::vector<std::string>> readLexicon(
    const std::filesystem::path& file) {
    std::unordered_map<std::string, std::vector<std::string>> lexicon;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t space = line.find(' ');
        if (space == std::string::npos || space == 0) continue;
        std::string word = line.substr(0, space);
        if (const std::size_t variant = word.find('('); variant != std::string::npos) {
            word.resize(variant);
        }
        const std::size_t phones = line.find_first_not_of(' ', space);
        if (phones == std::string::npos) continue;
        lexicon[word].push_back(line.substr(phones));
    }
    return lexicon;
}

// Adds a grammar search made from JSGF text. ps_set_jsgf_string would do the same but never frees
// the parsed grammar.
bool addGrammar(ps_decoder_t* decoder, const char* search, const std::string& jsgf) {
    jsgf_t* grammar = jsgf_parse_string(jsgf.c_str(), nullptr);
    if (grammar == nullptr) return false;
    bool added = false;
    if (jsgf_rule_t* rule = jsgf_get_public_rule(grammar)) {
        fsg_model_t* fsg =
            jsgf_build_fsg(grammar, rule, ps_get_logmath(decoder), kLanguageWeightValue);
        if (fsg != nullptr) {
            added = ps_set_fsg(decoder, search, fsg) >= 0;
            fsg_model_free(fsg);
        }
    }
    jsgf_grammar_free(grammar);
    return added;
}

// Runs the decoder over the samples with its search; the hypothesis's words and score, or absent
// when the search found no path.
struct Hypothesis {
    std::string text;
    int score = 0;
    int frames = 0;
};
std::optional<Hypothesis> decode(ps_decoder_t* decoder, const std::vector<short>& pcm) {
    if (ps_start_utt(decoder) < 0) return std::nullopt;
    // The whole utterance at once: the cepstral mean is estimated from all of it.
    const bool processed = ps_process_raw(decoder, pcm.data(), pcm.size(), FALSE, TRUE) >= 0;
    if (ps_end_utt(decoder) < 0 || !processed) return std::nullopt;
    int32 score = 0;
    const char* text = ps_get_hyp(decoder, &score);
    if (text == nullptr || *text == '\0') return std::nullopt;
    return Hypothesis{text, score, ps_get_n_frames(decoder)};
}

}  // namespace

std::string BuiltinRecognizer::cannotLoad(const std::filesystem::path& acousticModel) {
    return "Cannot load the speech model at " + acousticModel.string();
}

Expected<std::unique_ptr<BuiltinRecognizer>, std::string> BuiltinRecognizer::load(
    const std::filesystem::path& modelFolder, const ProjectCatalog& catalog) {
    const std::filesystem::path acousticModel = modelFolder / "en-us";
    // pocketsphinx writes its log to standard error unless told otherwise.
    err_set_logfp(nullptr);

    std::error_code error;
    if (!std::filesystem::is_directory(acousticModel, error)) return cannotLoad(acousticModel);
    Lexicon english = readLexicon(modelFolder / "cmudict-en-us.dict");

    std::string pattern =
        (std::filesystem::temp_directory_path(error) / "quorel-sphinx-XXXXXX").string();
    if (error || mkdtemp(pattern.data()) == nullptr) return cannotLoad(acousticModel);

    std::unique_ptr<BuiltinRecognizer> recognizer(
        new BuiltinRecognizer(acousticModel, std::move(english), pattern));
    recognizer->decoder_ = recognizer->makeDecoder(catalog);
    recognizer->phoneDecoder_ = recognizer->makePhoneDecoder();
    if (recognizer->decoder_ == nullptr || recognizer->phoneDecoder_ == nullptr) {
        return cannotLoad(acousticModel);
    }
    recognizer->catalog_ = catalog;
    return recognizer;
}

BuiltinRecognizer::BuiltinRecognizer(std::filesystem::path acousticModel, Lexicon english,
                                     std::filesystem::path folder)
    : acousticModel_(std::move(acousticModel)),
      english_(std::move(english)),
      folder_(std::move(folder)) {}

BuiltinRecognizer::~BuiltinRecognizer() {
    if (decoder_ != nullptr) ps_free(decoder_);
    if (phoneDecoder_ != nullptr) {
        // The all-phone search keeps the last utterance's phones until the next utterance ends and
        // does not free them with the decoder; an empty utterance releases them.
        ps_start_utt(phoneDecoder_);
        ps_end_utt(phoneDecoder_);
        ps_free(phoneDecoder_);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

ps_decoder_t* BuiltinRecognizer::makeDecoder(const ProjectCatalog& catalog) const {
    const CommandGrammar grammar(catalog, [this](std::string_view word) {
        const auto it = english_.find(std::string(word));
        return it == english_.end() ? std::vector<std::string>() : it->second;
    });

    const std::filesystem::path dictionary = folder_ / kDictionaryFile;
    {
        // The dictionary names the user's projects: private to the user (0600), like every file
        // the program writes.
        const int fd = PrivateFiles::openFile(dictionary, O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) return nullptr;
        const std::string text = grammar.dictionary();
        std::string_view rest = text;
        bool written = true;
        while (written && !rest.empty()) {
            const ssize_t n = ::write(fd, rest.data(), rest.size());
            if (n < 0 && errno == EINTR) continue;
            written = n > 0;
            if (written) rest.remove_prefix(static_cast<std::size_t>(n));
        }
        if (::close(fd) != 0 || !written) return nullptr;
    }

    const std::string model = acousticModel_.string();
    const std::string words = dictionary.string();
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", model.c_str(), "-dict",
                                   words.c_str(), "-beam", kBeam, "-pbeam", kBeam, "-wbeam",
                                   kWordBeam, "-lw", kLanguageWeight, nullptr);
    if (config == nullptr) return nullptr;
    ps_decoder_t* decoder = ps_init(config);
    cmd_ln_free_r(config);
    if (decoder == nullptr) return nullptr;
    if (!addGrammar(decoder, kCommandSearch, grammar.jsgf()) ||
        ps_set_search(decoder, kCommandSearch) < 0) {
        ps_free(decoder);
        return nullptr;
    }
    return decoder;
}

ps_decoder_t* BuiltinRecognizer::makePhoneDecoder() const {
    const std::string model = acousticModel_.string();
    const std::string phones = (acousticModel_.parent_path() / kPhoneLanguageModel).string();
    cmd_ln_t* config =
        cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", model.c_str(), "-allphone", phones.c_str(),
                    "-allphone_ci", "yes", "-beam", kBeam, "-pbeam", kBeam, "-wbeam", kWordBeam,
                    "-lw", kPhoneLanguageWeight, "-ds", kPhoneFrameStep, nullptr);
    if (config == nullptr) return nullptr;
    ps_decoder_t* decoder = ps_init(config);
    cmd_ln_free_r(config);
    return decoder;
}

void BuiltinRecognizer::useProjects(const ProjectCatalog& catalog) {
    if (catalog == catalog_) return;
    ps_decoder_t* decoder = makeDecoder(catalog);
    if (decoder == nullptr) return;
    ps_free(decoder_);
    decoder_ = decoder;
    catalog_ = catalog;
}

Transcription BuiltinRecognizer::transcribe(std::span<const float> samples,
                                            const std::optional<std::string>& prompt) {
    (void)prompt;
    const auto started = std::chrono::steady_clock::now();
    lastScorePerFrame_.reset();
    lastMarginPerFrame_.reset();

    // Exact digital silence gives frames without energy whose cepstra drag the utterance's
    // cepstral mean far off, and then the words are misheard. A noise of one step of the 16-bit
    // scale, the same sequence for every utterance so that the result depends only on the
    // samples, keeps every frame's energy finite.
    pcm_.resize(samples.size());
    std::uint32_t noise = kDitherSeed;
    std::transform(samples.begin(), samples.end(), pcm_.begin(), [&noise](float sample) {
        noise = noise * 1'664'525U + 1'013'904'223U;
        const auto step = static_cast<long>((noise >> 16) % 3) - 1;
        const long value = std::lround(std::clamp(sample, -1.0F, 1.0F) * 32767.0F) + step;
        return static_cast<short>(std::clamp(value, -32768L, 32767L));
    });

    Transcription result;
    result.noSpeechProbability = 1.0F;
    if (!pcm_.empty()) decide(result);
    result.milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - started)
                              .count();
    return result;
}

void BuiltinRecognizer::decide(Transcription& result) {
    const std::optional<Hypothesis> command = decode(decoder_, pcm_);
    if (!command || command->frames <= 0) return;
    const std::optional<Hypothesis> phones = decode(phoneDecoder_, pcm_);
    // The free phones fit any sound; without their path the decoder failed, and a failure
    // yields no text.
    if (!phones) return;
    lastScorePerFrame_ = static_cast<double>(command->score - phones->score) / command->frames;
    if (*lastScorePerFrame_ < kMinScorePerFrame) return;
    const std::string text = CommandGrammar::withoutTrailingWords(command->text);
    const std::optional<VoiceCommand> heard = CommandParser::parse(text, catalog_);
    if (!heard) return;
    // How likely each kind of command is, from the command search's word lattice (the phone
    // decoder is another decoder and leaves it alone): scores of different searches are not
    // comparable, each frame's scores being relative to the best state that search kept.
    const std::optional<CommandOdds> odds = CommandOdds::ofLastUtterance(decoder_);
    lastMarginPerFrame_ = odds ? odds->leadPerFrame(heard->kind(), command->frames)
                               : -std::numeric_limits<double>::infinity();
    if (*lastMarginPerFrame_ < kMinMarginPerFrame) {
        result.unsure = true;
        return;
    }
    result.text = text;
    result.noSpeechProbability = 0.0F;
}

}  // namespace quorel
