#include "ui/status_icon.h"

#include <array>
#include <utility>

namespace quorel {
namespace {

struct Mapping {
    std::string_view symbol;
    std::string_view theme;
    std::string_view bundled;
};

// The tray's own five symbols come with bundled drawings so that the state reads the same in
// every theme; the others (rows and banners of the menu) use the theme alone.
constexpr std::array kMappings = {
    Mapping{"record.circle.fill", "media-record", ":/icons/status/quorel-recording.svg"},
    Mapping{"video.badge.waveform", "camera-web", ":/icons/status/quorel-meeting.svg"},
    Mapping{"exclamationmark.triangle.fill", "dialog-warning",
            ":/icons/status/quorel-attention.svg"},
    Mapping{"waveform.circle", "audio-input-microphone", ":/icons/status/quorel-watching.svg"},
    Mapping{"waveform.slash", "microphone-sensitivity-muted", ":/icons/status/quorel-idle.svg"},
    Mapping{"record.circle", "media-record", ""},
    Mapping{"stop.fill", "media-playback-stop", ""},
    Mapping{"mic.fill", "audio-input-microphone", ""},
    Mapping{"speaker.wave.2.fill", "audio-volume-high", ""},
    Mapping{"video", "camera-video", ""},
    Mapping{"video.fill", "camera-video", ""},
    Mapping{"video.slash", "camera-disabled", ""},
    Mapping{"folder", "folder", ""},
    Mapping{"questionmark.folder", "folder", ""},
    Mapping{"waveform", "audio-x-generic", ""},
    Mapping{"checkmark", "object-select", ""},
    Mapping{"checkmark.circle.fill", "emblem-ok", ""},
    Mapping{"exclamationmark.circle.fill", "dialog-error", ""},
    Mapping{"exclamationmark.icloud.fill", "network-error", ""},
    Mapping{"icloud.and.arrow.up", "go-up", ""},
    Mapping{"xmark.octagon.fill", "dialog-error", ""},
    Mapping{"xmark", "window-close", ""},
    Mapping{"bandage", "dialog-information", ""},
    Mapping{"wrench.and.screwdriver.fill", "preferences-system", ""},
    Mapping{"arrow.up.right", "go-next", ""},
    Mapping{"mic.slash", "microphone-sensitivity-muted", ""},
};

const Mapping* find(std::string_view symbol) {
    for (const Mapping& mapping : kMappings) {
        if (mapping.symbol == symbol) return &mapping;
    }
    return nullptr;
}

}  // namespace

std::string_view StatusIcon::themeName(std::string_view symbol) {
    const Mapping* mapping = find(symbol);
    return mapping ? mapping->theme : std::string_view();
}

std::string_view StatusIcon::bundledPath(std::string_view symbol) {
    const Mapping* mapping = find(symbol);
    return mapping ? mapping->bundled : std::string_view();
}

QIcon StatusIcon::icon(std::string_view symbol) {
    const auto bundled = bundledPath(symbol);
    // The tray's symbols prefer the bundled drawings: theme icons such as media-record differ
    // too much between themes to carry the state.
    if (!bundled.empty()) {
        QIcon own(QString::fromUtf8(bundled.data(), static_cast<qsizetype>(bundled.size())));
        if (!own.availableSizes().isEmpty() || !own.isNull()) return own;
    }
    const auto theme = themeName(symbol);
    if (theme.empty()) return {};
    return QIcon::fromTheme(QString::fromUtf8(theme.data(), static_cast<qsizetype>(theme.size())));
}

}  // namespace quorel
