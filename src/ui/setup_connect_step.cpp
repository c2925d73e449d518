/*
 * Builds the connect step's form: an address field, a masked key field, a test button with a busy
 * bar, a key-saved note and a result banner. Every user action leads to saveAndTestConnection or
 * refresh. The typed address is written to the archive link by commitServerURLDraft before any
 * test or dashboard link. The typed key goes to saveAPIKey, whose callback either clears the field
 * and starts a test or keeps the failure for the banner. refresh rebuilds labels, enabled states
 * and the banner from the archive link and saveError_, so it can follow any change.
 */
#include "ui/setup_connect_step.h"

#include <QtCore/QPointer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QVBoxLayout>

#include "controller/setup_text.h"
#include "core/projects/web_url_resolver.h"
#include "ui/literal_text.h"
#include "ui/setup_style.h"
#include "ui/ui_colors.h"
#include "ui/ui_metrics.h"

namespace quorel {
namespace {

QLabel* fieldLabel(const QString& text, QWidget* parent) {
    return new QLabel(text, parent);
}

}  // namespace

SetupConnectStep::SetupConnectStep(AppState& state, DesktopActions actions, QWidget* parent)
    : QWidget(parent),
      state_(state),
      actions_(std::move(actions)),
      serverField_(new QLineEdit(this)),
      apiKeyLink_(new QPushButton(QStringLiteral("Get API Key in Quorel…"), this)),
      apiKeyField_(new QLineEdit(this)),
      testButton_(new QPushButton(this)),
      spinner_(new QProgressBar(this)),
      keySavedSymbol_(new QLabel(this)),
      keySaved_(new QLabel(QString::fromUtf8(SetupText::kKeySaved.data(),
                                             static_cast<qsizetype>(SetupText::kKeySaved.size())),
                           this)),
      banner_(new SetupBanner(this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(UiMetrics::large);
    column->addWidget(SetupStyle::sectionIntro(
        QStringLiteral("Connect your Quorel workspace"),
        QStringLiteral("Recordings upload automatically in 30-second encrypted chunks while your "
                       "call is in progress."),
        this));

    auto* fields = new QVBoxLayout;
    fields->setSpacing(UiMetrics::medium);
    column->addLayout(fields);

    auto* serverBlock = new QVBoxLayout;
    serverBlock->setSpacing(UiMetrics::tight);
    serverBlock->addWidget(fieldLabel(QStringLiteral("Server URL"), this));
    serverField_->setObjectName("serverURLField");
    serverField_->setPlaceholderText(
        QString::fromUtf8(WebURLResolver::defaultAPIServer.data(),
                          static_cast<qsizetype>(WebURLResolver::defaultAPIServer.size())));
    serverField_->setClearButtonEnabled(false);
    serverBlock->addWidget(serverField_);
    fields->addLayout(serverBlock);

    auto* keyBlock = new QVBoxLayout;
    keyBlock->setSpacing(UiMetrics::tight);
    auto* keyRow = new QHBoxLayout;
    keyRow->addWidget(fieldLabel(QStringLiteral("API Key"), this));
    keyRow->addStretch(1);
    apiKeyLink_->setObjectName("getAPIKeyButton");
    apiKeyLink_->setFlat(true);
    apiKeyLink_->setCursor(Qt::PointingHandCursor);
    apiKeyLink_->setForegroundRole(QPalette::Link);
    keyRow->addWidget(apiKeyLink_);
    keyBlock->addLayout(keyRow);
    apiKeyField_->setObjectName("apiKeyField");
    apiKeyField_->setEchoMode(QLineEdit::Password);
    keyBlock->addWidget(apiKeyField_);
    fields->addLayout(keyBlock);

    auto* buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(UiMetrics::small);
    testButton_->setObjectName("testConnectionButton");
    testButton_->setDefault(true);
    testButton_->setAutoDefault(true);
    spinner_->setObjectName("connectionSpinner");
    // A range of 0 to 0 turns the progress bar into an indefinite busy indicator rather than a
    // percentage.
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(12 * UiMetrics::unit, UiMetrics::small);
    keySavedSymbol_->setObjectName("keySavedSymbol");
    keySaved_->setObjectName("keySavedLabel");
    SetupStyle::makeSecondary(*keySaved_);
    buttonRow->addWidget(testButton_);
    buttonRow->addWidget(spinner_);
    buttonRow->addWidget(keySavedSymbol_);
    buttonRow->addWidget(keySaved_);
    buttonRow->addStretch(1);
    fields->addLayout(buttonRow);

    banner_->setObjectName("connectionBanner");
    fields->addWidget(banner_);
    column->addStretch(1);

    // Enter in either field and a click on the button all take the same save-and-test path.
    connect(serverField_, &QLineEdit::returnPressed, this, [this] { saveAndTestConnection(); });
    connect(apiKeyField_, &QLineEdit::returnPressed, this, [this] { saveAndTestConnection(); });
    // Typing in the key field refreshes because the test button's label is chosen from the field's
    // current text.
    connect(apiKeyField_, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(testButton_, &QPushButton::clicked, this, [this] { saveAndTestConnection(); });
    connect(apiKeyLink_, &QPushButton::clicked, this, [this] {
        // Committing first means the settings URL is resolved from the address as typed, not from
        // an older stored one.
        commitServerURLDraft();
        const ArchiveLink& sync = state_.archive();
        // openURL may be empty; the link then only commits the address.
        if (actions_.openURL) {
            actions_.openURL(WebURLResolver::settingsURL(sync.serverURL(), sync.webURLOverride()));
        }
    });
    // The stored address is loaded before the first refresh so the form starts from the configured
    // value.
    loadDraft();
    refresh();
}

void SetupConnectStep::loadDraft() {
    serverField_->setText(QString::fromStdString(state_.archive().serverURL()));
}

void SetupConnectStep::commitServerURLDraft() {
    state_.archive().setServerURL(serverField_->text().toStdString());
}

void SetupConnectStep::saveAndTestConnection() {
    // An earlier save failure is dropped so the banner does not keep showing it once a new attempt
    // starts.
    saveError_.reset();
    commitServerURLDraft();
    const std::string key = SetupText::trimmed(apiKeyField_->text().toStdString());
    // A key of only blanks trims to empty, so nothing is saved and the already stored key is
    // tested instead.
    if (key.empty()) {
        state_.archive().testConnection(std::nullopt);
        refresh();
        return;
    }
    // The callback may run after this step is destroyed; the QPointer then reads as null and the
    // callback returns without touching it.
    QPointer<SetupConnectStep> self(this);
    state_.archive().saveAPIKey(key, [self](const std::optional<std::string>& failure) {
        if (!self) return;
        if (!failure) {
            // On success the typed key is removed from the field and the test runs against the
            // stored key.
            self->apiKeyField_->clear();
            self->state_.archive().testConnection(std::nullopt);
        } else {
            self->saveError_ = failure;
        }
        self->refresh();
    });
    // Refreshes at once, whether or not the save callback has already run.
    refresh();
}

void SetupConnectStep::refresh() {
    const ArchiveLink& sync = state_.archive();
    const bool hasKey = sync.hasAPIKey();
    const std::string_view placeholder = SetupText::apiKeyPlaceholder(hasKey);
    apiKeyField_->setPlaceholderText(
        QString::fromUtf8(placeholder.data(), static_cast<qsizetype>(placeholder.size())));
    const std::string_view label = SetupText::testButtonLabel(apiKeyField_->text().toStdString());
    testButton_->setText(literalText(label));
    // The button is disabled while a test is running, so a second test cannot start, and the busy
    // bar shows only during that time.
    testButton_->setEnabled(!sync.testingConnection());
    spinner_->setVisible(sync.testingConnection());
    keySavedSymbol_->setVisible(hasKey);
    keySaved_->setVisible(hasKey);
    if (hasKey) {
        // The lock symbol is drawn only when it is shown, in the secondary tint of the current
        // palette.
        keySavedSymbol_->setPixmap(SetupStyle::symbol(
            "lock.shield.fill", UiColors::tint(Tint::secondary, palette()), UiMetrics::iconSize));
    }
    // Which banner appears, if any, is decided by SetupText from the save failure, the last test
    // result, any sync problem and whether a key is stored.
    banner_->show(SetupText::connectionBanner(saveError_, sync.lastConnectionTest(),
                                              sync.syncProblem(), hasKey));
}

}  // namespace quorel
