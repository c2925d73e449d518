/*
 * Builds the General settings page: a launch-at-login switch with its error caption, the
 * floating-pill switch, and the archive server controls (address, API key, connection test, web
 * dashboard URL, setup link). Most controls write straight into AppState or its archive link and
 * then call refresh. refresh reads that state back and sets the widgets from it, so they show what
 * the state holds rather than what was clicked. The server address reaches the archive only
 * through commitServerDraft, which runs on Return and before each action that uses the server.
 * loadServerDraft fills the field back from the archive. A key goes through saveKey, and the field
 * is cleared only when the save reports no failure.
 */
#include "ui/settings_general_tab.h"

#include <QtCore/QPointer>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "controller/connection_status.h"
#include "core/projects/web_url_resolver.h"
#include "ui/literal_text.h"
#include "ui/settings_style.h"
#include "ui/ui_metrics.h"

namespace quorel {
namespace {

// Builds the QString from the view's pointer and length, so the text need not be null-terminated.
QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

SettingsGeneralTab::SettingsGeneralTab(AppState& state, const DesktopActions& actions,
                                       QWidget* parent)
    : QWidget(parent), state_(state), actions_(actions) {
    auto* layout = SettingsStyle::tabColumn(*this);

    // Startup & Presence.
    const auto startup = SettingsStyle::section("Startup & Presence", "startupSection", this);
    launchAtLogin_ = new QCheckBox("Launch Quorel at Login", startup.box);
    launchAtLogin_->setObjectName("launchAtLoginSwitch");
    // refresh blocks this signal while it sets the switch from launchAtLoginStatus, so the
    // write-back does not call setLaunchAtLogin again.
    QObject::connect(launchAtLogin_, &QCheckBox::toggled, this, [this](bool on) {
        state_.setLaunchAtLogin(on);
        // The switch shows what the desktop did, not what was asked.
        refresh();
    });
    // Stays empty until refresh finds an error. Plain text makes a message containing markup show
    // literally.
    launchAtLoginError_ = new QLabel(startup.box);
    launchAtLoginError_->setObjectName("launchAtLoginError");
    launchAtLoginError_->setWordWrap(true);
    launchAtLoginError_->setTextFormat(Qt::PlainText);
    SettingsStyle::makeCaption(*launchAtLoginError_);
    showPill_ = new QCheckBox("Show Floating Recording Pill", startup.box);
    showPill_->setObjectName("showPillSwitch");
    QObject::connect(showPill_, &QCheckBox::toggled, this, [this](bool on) {
        // The write goes through preferences(), but refresh reads settings().showRecordingHUD, so
        // the switch shows whatever the setter stored.
        state_.preferences().setShowRecordingHUD(on);
        refresh();
    });
    // Linux desktops cannot keep a window out of a screen share, so the caption says it shows.
    auto* pillCaption = SettingsStyle::caption(
        "Always-on-top compact pill while recording. Never steals focus. X11 and Wayland offer "
        "no way to hide a window from screen capture, so it shows in Zoom, Slack, and Meet "
        "screen shares.",
        startup.box);
    pillCaption->setObjectName("showPillCaption");
    startup.column->addWidget(launchAtLogin_);
    startup.column->addWidget(launchAtLoginError_);
    startup.column->addWidget(showPill_);
    startup.column->addWidget(pillCaption);
    layout->addWidget(startup.box);

    // Quorel Workspace & Uploads.
    const auto workspace =
        SettingsStyle::section("Quorel Workspace & Uploads", "workspaceSection", this);
    auto* form = SettingsStyle::form();
    workspace.column->addLayout(form);
    server_ = new QLineEdit(workspace.box);
    server_->setObjectName("apiServerField");
    // The default address appears only as a placeholder; the field's text stays empty until the
    // user types or loadServerDraft fills it.
    server_->setPlaceholderText(qs(WebURLResolver::defaultAPIServer));
    server_->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase);
    // Only Return commits from the field itself. Typing alone leaves the archive's address
    // unchanged until another action commits it.
    QObject::connect(server_, &QLineEdit::returnPressed, this, [this] { commitServerDraft(); });
    form->addRow("API Server", server_);

    auto* keyRow = new QHBoxLayout;
    keyRow->setSpacing(UiMetrics::small);
    apiKey_ = new QLineEdit(workspace.box);
    apiKey_->setObjectName("apiKeyField");
    // Password echo and the hidden-text hints keep the key masked and out of input-method
    // prediction.
    apiKey_->setEchoMode(QLineEdit::Password);
    apiKey_->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData |
                                 Qt::ImhNoPredictiveText);
    // Wide enough for its placeholder, "Saved in keyring".
    apiKey_->setMinimumWidth(apiKey_->fontMetrics().horizontalAdvance("Saved in keyring") +
                             4 * UiMetrics::unit);
    // Re-checks Save on each keystroke. For example, "   " trims to empty, so Save stays disabled.
    QObject::connect(apiKey_, &QLineEdit::textChanged, this, [this] { updateKeyButtons(); });
    saveKey_ = new QPushButton("Save", workspace.box);
    saveKey_->setObjectName("saveKeyButton");
    // The address is committed first, so the archive holds the typed server before the key is
    // handed to it.
    QObject::connect(saveKey_, &QPushButton::clicked, this, [this] {
        commitServerDraft();
        saveKey(apiKey_->text().toStdString());
    });
    removeKey_ = new QPushButton("Remove", workspace.box);
    removeKey_->setObjectName("removeKeyButton");
    SettingsStyle::makeDestructive(*removeKey_);
    // Remove saves an empty string through the same path as Save, including clearing the field
    // only on success.
    QObject::connect(removeKey_, &QPushButton::clicked, this, [this] { saveKey(""); });
    keyRow->addWidget(apiKey_, 1);
    keyRow->addWidget(saveKey_);
    keyRow->addWidget(removeKey_);
    form->addRow("API Key", keyRow);

    // The button first, then the status below it across the whole field: a test's message may
    // be a long sentence, which wraps there instead of being cut off.
    auto* connection = new QVBoxLayout;
    connection->setSpacing(UiMetrics::tight);
    auto* connectionRow = new QHBoxLayout;
    connectionRow->setSpacing(UiMetrics::small);
    busy_ = new QProgressBar(workspace.box);
    busy_->setObjectName("connectionSpinner");
    // A 0..0 range makes QProgressBar show an indeterminate busy animation instead of a
    // percentage.
    busy_->setRange(0, 0);
    busy_->setTextVisible(false);
    busy_->setFixedSize(12 * UiMetrics::unit, UiMetrics::small);
    connectionStatus_ = new QLabel(workspace.box);
    connectionStatus_->setObjectName("connectionStatus");
    connectionStatus_->setWordWrap(true);
    connectionStatus_->setTextFormat(Qt::PlainText);
    testConnection_ = new QPushButton("Test Connection", workspace.box);
    testConnection_->setObjectName("testConnectionButton");
    QObject::connect(testConnection_, &QPushButton::clicked, this, [this] {
        commitServerDraft();
        // A blank or whitespace-only field passes nullopt rather than an empty key. Otherwise the
        // trimmed text is passed.
        const QString key = apiKey_->text().trimmed();
        state_.archive().testConnection(key.isEmpty() ? std::nullopt
                                                      : std::optional(key.toStdString()));
    });
    connectionRow->addWidget(testConnection_);
    connectionRow->addWidget(busy_);
    connectionRow->addStretch(1);
    connection->addLayout(connectionRow);
    connection->addWidget(connectionStatus_);
    form->addRow("Connection", connection);

    webURL_ = new QLineEdit(workspace.box);
    webURL_->setObjectName("webURLField");
    webURL_->setPlaceholderText("Auto-derived from API server");
    webURL_->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase);
    // textEdited fires only for user edits, not for refresh's own setText, so refreshing never
    // writes the override back into the archive.
    QObject::connect(webURL_, &QLineEdit::textEdited, this, [this](const QString& text) {
        state_.archive().setWebURLOverride(text.toStdString());
    });
    form->addRow("Web Dashboard URL (optional)", webURL_);

    auto* linksRow = new QHBoxLayout;
    linksRow->setSpacing(UiMetrics::small);
    auto* webSettings = new QPushButton("Open Web Settings…", workspace.box);
    webSettings->setObjectName("openWebSettingsButton");
    // Flat with a pointing-hand cursor, so it looks like a link beside the setup button.
    webSettings->setFlat(true);
    webSettings->setCursor(Qt::PointingHandCursor);
    QObject::connect(webSettings, &QPushButton::clicked, this, [this] {
        commitServerDraft();
        state_.openWebSettings();
    });
    auto* setup = new QPushButton(literalText("Run Setup & Health Check…"), workspace.box);
    setup->setObjectName("runSetupButton");
    QObject::connect(setup, &QPushButton::clicked, this, [this] {
        // The action may be unset, and then the click does nothing. nullopt names no setup
        // section, unlike the storage tab's audio check, which passes "audio".
        if (actions_.openSetup) actions_.openSetup(std::nullopt);
    });
    linksRow->addWidget(webSettings);
    linksRow->addStretch(1);
    linksRow->addWidget(setup);
    workspace.column->addLayout(linksRow);
    layout->addWidget(workspace.box);
    layout->addStretch(1);

    // Fills every control from state except the server field, which is left to loadServerDraft.
    refresh();
}

// Can run at any time. Each switch is set with its signals blocked, so refreshing never writes
// back into state.
void SettingsGeneralTab::refresh() {
    {
        // Without the blocker, setChecked would emit toggled and call setLaunchAtLogin with the
        // value just read.
        const QSignalBlocker block(launchAtLogin_);
        launchAtLogin_->setChecked(state_.launchAtLoginStatus() == LaunchAtLogin::Status::enabled);
    }
    // This desktop's login items need no approval, so only an error can follow the switch.
    const auto& error = state_.launchAtLoginError();
    // The caption is shown only when an error exists. Its text is cleared otherwise, so an old
    // message does not linger.
    launchAtLoginError_->setVisible(error.has_value());
    launchAtLoginError_->setText(error ? QString::fromStdString(*error) : QString());
    SettingsStyle::setTint(*launchAtLoginError_, Tint::orange);
    {
        const QSignalBlocker block(showPill_);
        showPill_->setChecked(state_.settings().showRecordingHUD);
    }

    const ArchiveLink& sync = state_.archive();
    // The field never holds the stored key, so the placeholder is the only sign that one is saved.
    apiKey_->setPlaceholderText(sync.hasAPIKey() ? "Saved in keyring" : "qrl_…");
    updateKeyButtons();
    const auto status = sync.connectionStatus();
    connectionStatus_->setText(QString::fromStdString(ConnectionStatus::text(status)));
    SettingsStyle::setTint(*connectionStatus_, ConnectionStatus::tint(status));
    // The spinner covers both a test and a sync. The test button is disabled only during a test,
    // so two tests cannot overlap from here.
    busy_->setVisible(sync.testingConnection() || sync.syncing());
    testConnection_->setEnabled(!sync.testingConnection());
    // The override is edited in place; a change from elsewhere shows unless it is being typed.
    const QString web = QString::fromStdString(sync.webURLOverride());
    if (!webURL_->hasFocus() && webURL_->text() != web) webURL_->setText(web);
}

// Save needs non-blank typed text; Remove appears only while the archive holds a key. Runs on each
// keystroke and on every refresh.
void SettingsGeneralTab::updateKeyButtons() {
    saveKey_->setEnabled(!apiKey_->text().trimmed().isEmpty());
    removeKey_->setVisible(state_.archive().hasAPIKey());
}

void SettingsGeneralTab::saveKey(const std::string& key) {
    // Only a key that was stored (or removed) leaves the field; a failure keeps what was typed.
    QPointer<QLineEdit> field = apiKey_;
    state_.archive().saveAPIKey(key, [field](const std::optional<std::string>& failure) {
        if (!failure && field) field->clear();
    });
}

// Overwrites whatever draft was typed with the archive's current address.
void SettingsGeneralTab::loadServerDraft() {
    server_->setText(QString::fromStdString(state_.archive().serverURL()));
}

void SettingsGeneralTab::commitServerDraft() {
    // Sends the text as typed, untrimmed, including an empty string.
    state_.archive().setServerURL(server_->text().toStdString());
}

void SettingsGeneralTab::focusServer() {
    // OtherFocusReason marks the focus change as programmatic rather than a tab or mouse move.
    server_->setFocus(Qt::OtherFocusReason);
}

}  // namespace quorel
