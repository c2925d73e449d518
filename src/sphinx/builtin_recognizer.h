#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/projects/project_catalog.h"
#include "core/util/expected.h"
#include "core/voice/speech_recognizer.h"

struct ps_decoder_s;

namespace quorel {

// The built-in speech model "basic": pocketsphinx with its English acoustic model, restricted to
// the command grammar (CommandGrammar). It knows only the command phrases and the projects'
// names, needs no download and recognises an utterance in tens of milliseconds.
//
// Each utterance is decoded twice: with the command grammar and by a free phone recogniser (the
// model's phonetic language model over context-independent phones). Speech that is a command fits
// the command grammar about as well as the free phones; other speech fits the free phones much
// better, and is answered with empty text and a no-speech probability of 1, so it is never forced
// onto a command. A command is taken only when its kind (start, stop, assign) is clearly likelier
// than every other kind in the grammar search's word lattice; otherwise the answer is empty text
// marked unsure, so that a start and a stop that sound alike are not taken for each other. The
// phone pass has a decoder of its own with cheaper settings: it scores every phone in every frame,
// which made it the larger part of the work.
//
// One utterance at a time, from one thread at a time.
class BuiltinRecognizer : public SpeechRecognizer {
  public:
    // Where Debian's pocketsphinx-en-us installs the model: the acoustic model in "en-us" and the
    // English pronunciation dictionary "cmudict-en-us.dict".
    static constexpr const char* kDefaultModelFolder = "/usr/share/pocketsphinx/model/en-us";

    // The least difference, per 10 ms frame, between the command grammar's score and the free
    // phones' (in the decoder's scaled log units) for the command to be taken. Commands spoken by
    // synthetic English and Lithuanian voices score above 0, other speech below -11.5; the
    // threshold sits about halfway.
    static constexpr double kMinScorePerFrame = -6.0;
    // The least lead, per 10 ms frame, of the kind of command heard over every other kind (the
    // natural log of their posterior probabilities in the command search's word lattice, see
    // CommandOdds) for the command to be taken; below it the answer is unsure. Tuned on synthetic
    // voices apart from those the tests check: all but two of the commands heard as the wrong kind
    // led by 0.065 or less, and no threshold up to 0.17 catches more of them, so it sits at the low
    // end of that range, where the fewest right commands are lost (a fifth of them).
    static constexpr double kMinMarginPerFrame = 0.07;

    // Loads the acoustic model and the English dictionary from `modelFolder` and builds the
    // grammar for `catalog`. The pocketsphinx log (process-wide) is silenced. Fails with
    // cannotLoad(the acoustic model's folder) when the model does not load.
    static Expected<std::unique_ptr<BuiltinRecognizer>, std::string> load(
        const std::filesystem::path& modelFolder = kDefaultModelFolder,
        const ProjectCatalog& catalog = ProjectCatalog());

    // The failure text for an acoustic model that does not load.
    static std::string cannotLoad(const std::filesystem::path& acousticModel);

    ~BuiltinRecognizer() override;
    BuiltinRecognizer(const BuiltinRecognizer&) = delete;
    BuiltinRecognizer& operator=(const BuiltinRecognizer&) = delete;

    // The command the utterance holds, as its normalised words ("quorel projektas alfa"), or
    // empty text with a no-speech probability of 1 when it holds none. `prompt` is not used.
    Transcription transcribe(std::span<const float> samples,
                             const std::optional<std::string>& prompt) override;

    // Rebuilds the grammar when the catalogue differs from the one it was built for. On a
    // failure the previous grammar stays.
    void useProjects(const ProjectCatalog& catalog) override;

    // The score difference per frame of the last transcription (see kMinScorePerFrame); absent
    // when the command grammar found no path.
    std::optional<double> lastScorePerFrame() const { return lastScorePerFrame_; }
    // The lead per frame of the last transcription's command over the other kinds (see
    // kMinMarginPerFrame); infinite when no other kind fits at all, absent when the utterance was
    // not taken for a command before the kinds were compared.
    std::optional<double> lastMarginPerFrame() const { return lastMarginPerFrame_; }

  private:
    using Lexicon = std::unordered_map<std::string, std::vector<std::string>>;

    BuiltinRecognizer(std::filesystem::path acousticModel, Lexicon english,
                      std::filesystem::path folder);

    // A decoder with the command grammar for `catalog`; null when it cannot be made.
    ps_decoder_s* makeDecoder(const ProjectCatalog& catalog) const;
    // The free phone decoder; null when it cannot be made.
    ps_decoder_s* makePhoneDecoder() const;
    // Decodes pcm_ and fills in the command it holds, if any.
    void decide(Transcription& result);

    std::filesystem::path acousticModel_;
    Lexicon english_;
    // The private folder the generated dictionary is written to.
    std::filesystem::path folder_;
    ProjectCatalog catalog_;
    ps_decoder_s* decoder_ = nullptr;
    // The free phone decoder; it does not depend on the catalogue.
    ps_decoder_s* phoneDecoder_ = nullptr;
    std::vector<short> pcm_;
    std::optional<double> lastScorePerFrame_;
    std::optional<double> lastMarginPerFrame_;
};

}  // namespace quorel
