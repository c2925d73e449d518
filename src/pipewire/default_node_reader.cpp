/*
 * Keeps the four default-node names current from one bound "default" metadata object, and reports
 * each change together with the values before it. Property events from the MetadataBinding go to
 * onProperty, which maps the key to one GraphDefaults field; removing the metadata global clears
 * all four fields. refresh() binds the same id again so the server resends every current value. It
 * can also send a core sync, whose done event, caught by SyncListener, signals that the resent
 * values have arrived.
 */
#include "pipewire/default_node_reader.h"

#include <pipewire/pipewire.h>

#include <cstring>

#include "pipewire/default_node_name.h"

namespace quorel {

// Waits for the answer to the sync sent after a fresh binding.
struct DefaultNodeReader::SyncListener {
    pw_core* core = nullptr;
    spa_hook hook{};
    int seq = -1;
    std::function<void()> whenCurrent;

    explicit SyncListener(pw_core* c) : core(c) {
        // One static events table serves every listener; only the hook and the `this` pointer
        // differ per instance.
        static const pw_core_events events = [] {
            pw_core_events e{};
            e.version = PW_VERSION_CORE_EVENTS;
            e.done = &SyncListener::onDone;
            return e;
        }();
        pw_core_add_listener(core, &hook, &events, this);
    }
    ~SyncListener() { spa_hook_remove(&hook); }

    static void onDone(void* data, uint32_t id, int seq) {
        auto* self = static_cast<SyncListener*>(data);
        // Only the answer to the latest sync counts: a done for an older seq, or one with no call
        // waiting, is ignored, so a whenCurrent that a later refresh replaced never runs.
        if (id != PW_ID_CORE || seq != self->seq || !self->whenCurrent) return;
        // The call is moved out and cleared before it runs, so it fires once even if it calls
        // refresh() and sets a new one.
        const std::function<void()> call = std::move(self->whenCurrent);
        self->whenCurrent = nullptr;
        call();
    }
};

DefaultNodeReader::DefaultNodeReader(pw_core* core, pw_registry* registry, Changed changed)
    : core_(core),
      registry_(registry),
      changed_(std::move(changed)),
      binding_([this](uint32_t subject, const char* key, const char* value) {
          onProperty(subject, key, value);
      }) {}

DefaultNodeReader::~DefaultNodeReader() = default;

bool DefaultNodeReader::offer(uint32_t id, const char* metadataName) {
    if (binding_.bound() || metadataName == nullptr || std::strcmp(metadataName, "default") != 0)
        return false;
    return binding_.bind(registry_, id);
}

void DefaultNodeReader::remove(uint32_t id) {
    if (!binding_.bound() || id != binding_.id()) return;
    binding_.drop();
    const GraphDefaults before = defaults_;
    defaults_ = GraphDefaults{};
    // changed_ fires only on a real difference: removing a metadata whose defaults were already
    // all empty reports nothing.
    if (!(before == defaults_) && changed_) changed_(before);
}

bool DefaultNodeReader::refresh(std::function<void()> whenCurrent) {
    // If the rebind fails, MetadataBinding keeps the old proxy and false is returned; no sync is
    // sent.
    if (!binding_.bound() || !binding_.bind(registry_, binding_.id())) return false;
    if (!whenCurrent) return true;
    if (!sync_) sync_ = std::make_unique<SyncListener>(core_);
    sync_->whenCurrent = std::move(whenCurrent);
    // The returned seq is what onDone matches, so a sync still pending from an earlier refresh no
    // longer counts.
    sync_->seq = pw_core_sync(core_, PW_ID_CORE, sync_->seq);
    return true;
}

void DefaultNodeReader::onProperty(uint32_t subject, const char* key, const char* value) {
    if (subject != PW_ID_CORE) return;
    const GraphDefaults before = defaults_;
    if (key == nullptr) {
        defaults_ = GraphDefaults{};  // everything removed
    } else {
        // A null value (the key was removed) or one that does not parse clears that default to "",
        // as does {"name": ""}.
        const std::string name = value != nullptr ? parseDefaultNodeName(value).value_or("") : "";
        if (std::strcmp(key, "default.audio.sink") == 0)
            defaults_.audioSink = name;
        else if (std::strcmp(key, "default.audio.source") == 0)
            defaults_.audioSource = name;
        else if (std::strcmp(key, "default.configured.audio.sink") == 0)
            defaults_.configuredAudioSink = name;
        else if (std::strcmp(key, "default.configured.audio.source") == 0)
            defaults_.configuredAudioSource = name;
    }
    // Keys other than the four leave defaults_ unchanged, so they report nothing.
    if (!(before == defaults_) && changed_) changed_(before);
}

}  // namespace quorel
