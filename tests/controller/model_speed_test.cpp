/*
 * Checks ModelSpeedAdvice, which turns measured milliseconds per command into advice and offers,
 * and ModelSpeedCheck, which measures models through a meter and keeps the figures in a file tied
 * to the machine. FakeMeter answers with fixed figures and logs what it was asked, so the tests
 * can count measurements across checks and restarts. Measuring finishes on the pumped loop, so
 * each check is followed by pumping until measuring() turns false.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "controller/model_speed_advice.h"
#include "controller/model_speed_check.h"
#include "support/pumped_main_loop.h"
#include "test_folder.h"

namespace quorel {
namespace {

using namespace std::chrono_literals;
using Figures = std::map<VoiceModel, std::int64_t>;
using testing::PumpedMainLoop;
using testing::TestFolder;

// Advice appears only with voice on, a chosen model other than the built-in one, a figure for it,
// and more than 2000 ms (exactly 2000 gets none). Times read 5686 as 5.7 s, 2001 as 2.0 s and
// 13599 as 14 s. The small offer carries its time when measured, and is absent when small itself
// is chosen.
TEST(ModelSpeedAdviceTest, OnlyATooSlowChosenModelWithVoiceOnGetsAdvice) {
    struct Offer {
        VoiceModel model;
        std::string label;
    };
    const struct {
        const char* name;
        bool listening;
        VoiceModel chosen;
        Figures figures;
        std::optional<std::string> seconds;  // in the text, when there is advice
        std::vector<Offer> offers;
    } cases[] = {
        {"voice commands off", false, VoiceModel::turbo, {{VoiceModel::turbo, 5700}}, {}, {}},
        {"the built-in model", true, VoiceModel::basic, {{VoiceModel::basic, 9000}}, {}, {}},
        {"not measured yet", true, VoiceModel::turbo, {{VoiceModel::small, 1400}}, {}, {}},
        {"at the limit", true, VoiceModel::turbo, {{VoiceModel::turbo, 2000}}, {}, {}},
        {"over the limit, small measured",
         true,
         VoiceModel::turbo,
         {{VoiceModel::turbo, 5686}, {VoiceModel::small, 1412}},
         "5.7\u00a0s",
         {{VoiceModel::small, "Use Fast (small, about 1.4\u00a0s)"},
          {VoiceModel::basic, "Use Built-in"}}},
        {"over the limit, small not measured",
         true,
         VoiceModel::turbo,
         {{VoiceModel::turbo, 13599}},
         "14\u00a0s",
         {{VoiceModel::small, "Use Fast (small)"}, {VoiceModel::basic, "Use Built-in"}}},
        {"a slower model is no offer",
         true,
         VoiceModel::small,
         {{VoiceModel::turbo, 5700}, {VoiceModel::small, 2001}},
         "2.0\u00a0s",
         {{VoiceModel::basic, "Use Built-in"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto advice = ModelSpeedAdvice::from(c.listening, c.chosen, c.figures);
        ASSERT_EQ(advice.has_value(), c.seconds.has_value());
        if (!advice) continue;
        // Checks only that this sentence appears somewhere in the text, leaving the rest of the
        // wording free.
        EXPECT_NE(advice->text.find(ModelSpeedAdvice::shortName(c.chosen) + " takes about " +
                                    *c.seconds + " to recognise a command (more than 2.0\u00a0s)"),
                  std::string::npos)
            << advice->text;
        ASSERT_EQ(advice->offers.size(), c.offers.size());
        for (std::size_t i = 0; i < c.offers.size(); ++i) {
            EXPECT_EQ(advice->offers[i].model, c.offers[i].model);
            EXPECT_EQ(advice->offers[i].label, c.offers[i].label);
        }
    }
}

// True only with voice on, a chosen model other than the built-in one, the third argument true,
// and no figure yet for the chosen model.
TEST(ModelSpeedAdviceTest, MeasuringIsShownOnlyForTheChosenModelStillUnmeasured) {
    const Figures none;
    const Figures turbo{{VoiceModel::turbo, 900}};
    EXPECT_TRUE(ModelSpeedAdvice::measuringText(true, VoiceModel::turbo, true, none));
    EXPECT_FALSE(ModelSpeedAdvice::measuringText(true, VoiceModel::turbo, false, none));
    EXPECT_FALSE(ModelSpeedAdvice::measuringText(false, VoiceModel::turbo, true, none));
    EXPECT_FALSE(ModelSpeedAdvice::measuringText(true, VoiceModel::basic, true, none));
    // Measuring the quicker models for the offers is no news.
    EXPECT_FALSE(ModelSpeedAdvice::measuringText(true, VoiceModel::turbo, true, turbo));
}

// Answers with fixed figures (none for a model left out) and records what it was asked.
class FakeMeter final : public ModelSpeedMeter {
  public:
    FakeMeter(std::string machine, Figures figures)
        : machine_(std::move(machine)), figures_(std::move(figures)) {}

    // asked_ is touched only under the lock, here and in asked(). A model missing from the figures
    // returns nothing, which the last test treats as unmeasurable.
    std::optional<std::int64_t> millisecondsPerCommand(VoiceModel model, std::stop_token) override {
        std::lock_guard lock(mutex_);
        asked_.push_back(model);
        const auto figure = figures_.find(model);
        if (figure == figures_.end()) return std::nullopt;
        return figure->second;
    }
    std::string machine() override { return machine_; }

    std::vector<VoiceModel> asked() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }

  private:
    std::string machine_;
    Figures figures_;
    mutable std::mutex mutex_;
    std::vector<VoiceModel> asked_;
};

class ModelSpeedCheckTest : public ::testing::Test {
  protected:
    // Checks and pumps until the measurements have settled.
    void settle(ModelSpeedCheck& check, bool listening, VoiceModel chosen) {
        // The short pump gives measuring a chance to begin, so the wait below does not pass before
        // any measurement started.
        check.check(listening, chosen);
        loop.pumpFor(50ms);
        ASSERT_TRUE(loop.pumpUntil([&] { return !check.measuring(); }, 10s));
    }

    PumpedMainLoop loop;
    TestFolder folder;
    // The path lies under a subfolder that does not exist yet inside the test folder.
    std::filesystem::path file = folder / "Voice" / "model-speed.json";
    int changes = 0;
    // Counts the change callbacks the check makes.
    std::function<void()> counted = [this] { ++changes; };
};

TEST_F(ModelSpeedCheckTest, ASlowChosenModelIsMeasuredOnceWithTheQuickerOneAndKept) {
    // Turbo at 5700 ms is over the limit, so small is measured after it for the offer.
    FakeMeter meter("haswell, 2 threads", {{VoiceModel::turbo, 5700}, {VoiceModel::small, 1400}});
    {
        ModelSpeedCheck check(loop, &meter, file, counted);
        settle(check, false, VoiceModel::turbo);
        EXPECT_TRUE(meter.asked().empty()) << "nothing is measured while voice commands are off";
        settle(check, true, VoiceModel::basic);
        EXPECT_TRUE(meter.asked().empty()) << "the built-in model is never measured";

        settle(check, true, VoiceModel::turbo);
        EXPECT_EQ(meter.asked(), (std::vector{VoiceModel::turbo, VoiceModel::small}));
        EXPECT_EQ(check.figures(), (Figures{{VoiceModel::turbo, 5700}, {VoiceModel::small, 1400}}));
        // Only a lower bound is checked, since the exact number of change callbacks is left open.
        EXPECT_GE(changes, 2);
        // Small already has a figure, so choosing it asks the meter nothing.
        settle(check, true, VoiceModel::small);
        EXPECT_EQ(meter.asked().size(), 2U);
    }
    // After the check is gone at the end of the block, the file holds the machine and both
    // figures.
    EXPECT_EQ(ModelSpeedRecord::read(file),
              (ModelSpeedRecord{"haswell, 2 threads",
                                {{VoiceModel::turbo, 5700}, {VoiceModel::small, 1400}}}));

    // The next start finds the figures and measures nothing.
    ModelSpeedCheck again(loop, &meter, file, counted);
    // A new check reads the figures when it is built, so turbo is not measured again.
    EXPECT_EQ(again.figures().size(), 2U);
    settle(again, true, VoiceModel::turbo);
    EXPECT_EQ(meter.asked().size(), 2U);
    EXPECT_EQ(again.figures().size(), 2U);
}

TEST_F(ModelSpeedCheckTest, AQuickModelNeedsNoOtherAndAnotherMachineMeasuresAgain) {
    // A record from another machine is written first. The differing machine makes the check
    // measure turbo again, and at 1500 ms it needs no small figure.
    ModelSpeedRecord{"haswell, 2 threads", {{VoiceModel::turbo, 5700}}}.write(file);
    FakeMeter meter("skylakex, 4 threads", {{VoiceModel::turbo, 1500}, {VoiceModel::small, 600}});
    ModelSpeedCheck check(loop, &meter, file, counted);
    settle(check, true, VoiceModel::turbo);
    EXPECT_EQ(meter.asked(), std::vector{VoiceModel::turbo});
    EXPECT_EQ(check.figures(), (Figures{{VoiceModel::turbo, 1500}}));
    EXPECT_EQ(ModelSpeedRecord::read(file).machine, "skylakex, 4 threads");
}

TEST_F(ModelSpeedCheckTest, AModelThatCannotBeMeasuredIsNotTriedAgain) {
    FakeMeter meter("x64, 1 threads", {});
    // Without a file nothing is kept. The meter answers nothing, and the second check does not ask
    // again.
    ModelSpeedCheck check(loop, &meter, std::nullopt, counted);
    settle(check, true, VoiceModel::small);
    settle(check, true, VoiceModel::small);
    EXPECT_EQ(meter.asked(), std::vector{VoiceModel::small});
    EXPECT_TRUE(check.figures().empty());
}

}  // namespace
}  // namespace quorel
