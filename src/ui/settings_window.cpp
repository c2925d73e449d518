/*
 * Puts the four settings tabs into one window and ties them to AppState. An observer registered in
 * the constructor and removed in the destructor sends every relevant change to changed(), which
 * refreshes all tabs. A non-spontaneous show reloads the server draft and asks the state to
 * refresh stale data; closing commits the draft. Tab names map to tab indexes through kTabNames.
 */
#include "ui/settings_window.h"

#include <QtGui/QCloseEvent>
#include <QtGui/QShowEvent>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

#include <array>
#include <string_view>

#include "ui/settings_general_tab.h"
#include "ui/settings_meetings_tab.h"
#include "ui/settings_storage_tab.h"
#include "ui/settings_style.h"
#include "ui/settings_voice_tab.h"
#include "ui/ui_metrics.h"
#include "ui/window_fit.h"

namespace quorel {
namespace {

// The tabs' names for showTab(), in tab order.
constexpr std::array<std::string_view, 4> kTabNames{"general", "meetings", "audio", "voice"};

}  // namespace

SettingsWindow::SettingsWindow(AppState& state, DesktopActions actions, QWidget* parent)
    : QWidget(parent, Qt::Window), state_(state), actions_(std::move(actions)) {
    setObjectName("settingsWindow");
    setWindowTitle("Quorel Settings");

    tabs_ = new QTabWidget(this);
    tabs_->setObjectName("settingsTabs");
    // The tabs receive the member actions_, not the parameter, which has already been moved from.
    general_ = new SettingsGeneralTab(state_, actions_, tabs_);
    general_->setObjectName("generalTab");
    meetings_ = new SettingsMeetingsTab(state_, tabs_);
    meetings_->setObjectName("meetingsTab");
    storage_ = new SettingsStorageTab(state_, actions_, tabs_);
    storage_->setObjectName("audioTab");
    voice_ = new SettingsVoiceTab(state_, tabs_);
    voice_->setObjectName("voiceTab");
    tabs_->addTab(general_, SettingsStyle::icon("gearshape"), "General");
    tabs_->addTab(meetings_, SettingsStyle::icon("video"), "Meetings");
    // A single & would mark a keyboard mnemonic in tab text, so && shows one ampersand.
    tabs_->addTab(storage_, SettingsStyle::icon("internaldrive"), "Audio && Storage");
    tabs_->addTab(voice_, SettingsStyle::icon("waveform"), "Voice && Shortcuts");

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(UiMetrics::medium, UiMetrics::medium, UiMetrics::medium,
                               UiMetrics::medium);
    layout->addWidget(tabs_);
    // This runs only after all four tabs are built, so the labels of every tab share one width.
    SettingsStyle::alignFormColumns(*this);
    // As large as the largest tab, so that the window keeps its size from tab to tab.
    WindowFit::fit(*this);

    // The lambda captures this, so the destructor must remove the observer by the id kept here.
    observer_ = state_.addObserver([this](AppState::Property property) { changed(property); });
}

SettingsWindow::~SettingsWindow() {
    state_.removeObserver(observer_);
}

void SettingsWindow::showTab(const std::string& tab) {
    // "connection" is handled before the name table because it also moves focus to the server
    // field.
    if (tab == "connection") {
        tabs_->setCurrentWidget(general_);
        general_->focusServer();
        return;
    }
    for (std::size_t i = 0; i < kTabNames.size(); ++i) {
        if (kTabNames[i] == tab) tabs_->setCurrentIndex(static_cast<int>(i));
    }
}

std::string SettingsWindow::currentTab() const {
    const int index = tabs_->currentIndex();
    // The index is -1 when there is no tab, and then the name is empty.
    if (index < 0 || index >= static_cast<int>(kTabNames.size())) return {};
    return std::string(kTabNames[static_cast<std::size_t>(index)]);
}

void SettingsWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Un-minimising is not opening: the draft being typed stays.
    if (event->spontaneous()) return;
    general_->loadServerDraft();
    state_.archive().checkAPIKeyPresence();
    state_.refreshLaunchAtLoginStatus();
    state_.refreshStorageStats();
    state_.meetings().probe();
    WindowFit::grow(*this);
}

void SettingsWindow::closeEvent(QCloseEvent* event) {
    general_->commitServerDraft();
    QWidget::closeEvent(event);
}

void SettingsWindow::changed(AppState::Property property) {
    // The meters and the clock change many times a second and show nowhere here.
    if (property == AppState::Property::levels || property == AppState::Property::elapsed) return;
    general_->refresh();
    meetings_->refresh();
    storage_->refresh();
    voice_->refresh();
    // A longer message or more live processes may need more room than the window has.
    WindowFit::grow(*this);
}

}  // namespace quorel
