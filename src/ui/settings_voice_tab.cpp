/*
 * Builds the voice tab and keeps it in step with AppState. The constructor lays out the shortcut
 * and voice sections and ends by calling refresh(). Each control calls state_.voice() and then
 * refresh(). refresh() reads everything back from the state: shortcut availability, the listening
 * switch, the chosen model, the model file's status and the speed advice. From these it sets texts
 * and tints and shows or hides each widget, so the tab keeps no setting of its own.
 */
#include "ui/settings_voice_tab.h"

#include <QtGui/QFontDatabase>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "controller/model_file_status.h"
#include "controller/shortcut_status.h"
#include "core/models/model_catalog.h"
#include "ui/settings_style.h"
#include "ui/ui_metrics.h"

namespace quorel {
namespace {

// The conversion uses the view's size rather than a terminating null, which a string_view does not
// guarantee.
QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A sentence below a row, in the caption style, wrapped across the field.
QLabel* captionSentence(QWidget* parent, const char* name) {
    // Plain text keeps strings from the state from being read as rich text. No tint is set here;
    // refresh() sets one each time.
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    SettingsStyle::makeCaption(*label);
    return label;
}

}  // namespace

SettingsVoiceTab::SettingsVoiceTab(AppState& state, QWidget* parent)
    : QWidget(parent), state_(state) {
    auto* layout = SettingsStyle::tabColumn(*this);

    // Global Shortcut.
    const auto shortcut = SettingsStyle::section("Global Shortcut", "shortcutSection", this);
    auto* shortcutForm = SettingsStyle::form();
    shortcut.column->addLayout(shortcutForm);
    auto* shortcutRow = new QHBoxLayout;
    // The keys are fixed text; the detail beside them is filled and tinted by refresh().
    auto* keys = new QLabel(qs(ShortcutStatus::keys), shortcut.box);
    keys->setObjectName("shortcutKeys");
    shortcutDetail_ = new QLabel(shortcut.box);
    shortcutDetail_->setObjectName("shortcutDetail");
    shortcutRow->setSpacing(0);
    shortcutRow->addWidget(keys);
    // Zero spacing puts the detail right after the keys, and stretch 1 gives the detail the spare
    // width.
    shortcutRow->addWidget(shortcutDetail_, 1);
    shortcutForm->addRow("Start / Stop Recording", shortcutRow);
    layout->addWidget(shortcut.box);

    // Offline Voice Commands.
    const auto voice = SettingsStyle::section("Offline Voice Commands", "voiceSection", this);
    auto* voiceForm = SettingsStyle::form();
    listening_ = new QCheckBox("Listen for “Quorel” voice commands (optional)", voice.box);
    listening_->setObjectName("listeningSwitch");
    // toggled also fires on setChecked, so refresh() blocks signals while it sets the box;
    // otherwise it would write the setting back and recurse.
    QObject::connect(listening_, &QCheckBox::toggled, this, [this](bool on) {
        state_.voice().setListeningEnabled(on);
        refresh();
    });
    voice.column->addWidget(listening_);
    model_ = new QComboBox(voice.box);
    model_->setObjectName("speechModelPicker");
    for (const VoiceModel model : allVoiceModels) {
        // Each item carries its VoiceModel as int data, and refresh() finds the item by that data,
        // not by its position.
        model_->addItem(qs(ModelCatalog::published().displayName(model)), static_cast<int>(model));
    }
    // activated fires only on a user's choice. Programmatic index changes in refresh() do not
    // reach selectModel.
    QObject::connect(model_, &QComboBox::activated, this, [this](int index) {
        state_.voice().selectModel(static_cast<VoiceModel>(model_->itemData(index).toInt()));
        refresh();
    });
    voiceForm->addRow("Speech model", model_);

    auto* fileRow = new QHBoxLayout;
    fileRow->setSpacing(UiMetrics::small);
    progress_ = new QProgressBar(voice.box);
    progress_->setObjectName("modelProgress");
    // The range is 0 to 1000 so that refresh() can map the fraction at a tenth of a percent: 0.425
    // becomes 425.
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    progress_->setFixedWidth(35 * UiMetrics::unit);
    percent_ = new QLabel(voice.box);
    percent_->setObjectName("modelPercent");
    // In a fixed-width font every digit has the same width, so the text keeps its size as the
    // percentage changes.
    percent_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    SettingsStyle::setTint(*percent_, Tint::secondary);
    downloadedIcon_ = new QLabel(voice.box);
    downloadedIcon_->setObjectName("modelDownloadedIcon");
    const QIcon check = SettingsStyle::icon("checkmark.circle.fill");
    // The theme may lack the symbol; then the label gets no pixmap, and hasDownloadedIcon_ keeps
    // it hidden.
    if (!check.isNull()) {
        downloadedIcon_->setPixmap(check.pixmap(UiMetrics::iconSize, UiMetrics::iconSize));
    }
    hasDownloadedIcon_ = !check.isNull();
    downloaded_ = new QLabel("Downloaded", voice.box);
    downloaded_->setObjectName("modelDownloaded");
    SettingsStyle::setTint(*downloaded_, Tint::secondary);
    download_ = new QPushButton("Download", voice.box);
    download_->setObjectName("modelDownloadButton");
    QObject::connect(download_, &QPushButton::clicked, this,
                     [this] { state_.voice().downloadModel(state_.settings().voiceModel); });
    fileRow->addWidget(downloadedIcon_);
    fileRow->addWidget(progress_);
    fileRow->addWidget(percent_);
    fileRow->addWidget(downloaded_);
    fileRow->addWidget(download_);
    fileRow->addStretch(1);
    // A download's problem is a sentence: below the row, across the field, wrapped.
    auto* file = new QVBoxLayout;
    file->setSpacing(UiMetrics::tight);
    problem_ = captionSentence(voice.box, "modelProblem");
    file->addLayout(fileRow);
    file->addWidget(problem_);
    voiceForm->addRow("Model file", file);

    // When the chosen model is too slow here: how slow, and the quicker models, one click each.
    auto* speed = new QVBoxLayout;
    speed->setSpacing(UiMetrics::tight);
    speed_ = captionSentence(voice.box, "modelSpeed");
    speed->addWidget(speed_);
    auto* offers = new QHBoxLayout;
    offers->setSpacing(UiMetrics::small);
    // There is one button for every model, and all start hidden. refresh() shows only those the
    // speed advice offers.
    for (const VoiceModel model : allVoiceModels) {
        auto* button = new QPushButton(voice.box);
        button->setObjectName(QString("quickerModel-") + qs(toString(model)));
        QObject::connect(button, &QPushButton::clicked, this, [this, model] {
            state_.voice().selectModel(model);
            refresh();
        });
        offers->addWidget(button);
        quicker_.emplace_back(model, button);
    }
    offers->addStretch(1);
    speed->addLayout(offers);
    // The empty label keeps these offers in the field column under the model rows.
    voiceForm->addRow("", speed);
    voice.column->addLayout(voiceForm);
    auto* footer = SettingsStyle::caption(
        "Voice commands run locally via Whisper and are off by default so automatic meeting "
        "detection stays lightweight.",
        voice.box);
    footer->setObjectName("voiceFooter");
    voice.column->addWidget(footer);
    layout->addWidget(voice.box);
    layout->addStretch(1);

    // Fills every label and visibility from the state before the tab is first shown.
    refresh();
}

void SettingsVoiceTab::refresh() {
    const bool available = state_.shortcutAvailable();
    shortcutDetail_->setText(qs(ShortcutStatus::detail(available)));
    SettingsStyle::setTint(*shortcutDetail_, available ? Tint::secondary : Tint::orange);
    {
        // The blocker lasts only for this scope, so the switch's later user toggles still reach
        // the state.
        const QSignalBlocker block(listening_);
        listening_->setChecked(state_.settings().listeningEnabled);
    }
    const VoiceModel model = state_.settings().voiceModel;
    {
        const QSignalBlocker block(model_);
        // If no item holds the model's data, findData returns -1 and the selection is cleared.
        model_->setCurrentIndex(model_->findData(static_cast<int>(model)));
    }

    // The status is derived from three things: the download in progress, whether the chosen model
    // is installed, and the last problem.
    const auto status =
        ModelFileStatus::from(state_.voice().modelDownload(), state_.voice().modelInstalled(model),
                              state_.voice().modelProblem());
    const bool downloading = status.kind == ModelFileStatus::Kind::downloading;
    const bool downloaded = status.kind == ModelFileStatus::Kind::downloaded;
    const bool missing = status.kind == ModelFileStatus::Kind::missing;
    progress_->setVisible(downloading);
    percent_->setVisible(downloading);
    // The cast truncates: a fraction of 0.9999 shows 999, not 1000.
    progress_->setValue(static_cast<int>(status.fraction * 1000));
    percent_->setText(QString::fromStdString(status.percentText));
    downloaded_->setVisible(downloaded);
    downloadedIcon_->setVisible(downloaded && hasDownloadedIcon_);
    // A problem sentence is shown only while the file is missing, even if a problem is still
    // recorded.
    problem_->setVisible(missing && status.problem.has_value());
    problem_->setText(status.problem ? QString::fromStdString(*status.problem) : QString());
    SettingsStyle::setTint(*problem_, Tint::orange);
    download_->setVisible(missing);

    const auto advice = state_.voice().speedAdvice();
    const auto measuring = state_.voice().speedMeasuring();
    // Advice takes precedence over a measurement in progress, both for the text and for the tint
    // (orange rather than secondary).
    speed_->setVisible(advice || measuring);
    speed_->setText(advice      ? QString::fromStdString(advice->text)
                    : measuring ? QString::fromStdString(*measuring)
                                : QString());
    SettingsStyle::setTint(*speed_, advice ? Tint::orange : Tint::secondary);
    // Each button looks for an offer of its own model. The loop does not stop at a match, so if a
    // model appeared twice the last offer would label it. A button with no offer is hidden and
    // emptied.
    for (const auto& [option, button] : quicker_) {
        const ModelSpeedAdvice::Offer* offer = nullptr;
        if (advice) {
            for (const auto& candidate : advice->offers) {
                if (candidate.model == option) offer = &candidate;
            }
        }
        button->setVisible(offer != nullptr);
        button->setText(offer ? QString::fromStdString(offer->label) : QString());
    }
}

}  // namespace quorel
