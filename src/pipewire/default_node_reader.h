#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "pipewire/graph_defaults.h"
#include "pipewire/metadata_binding.h"

struct pw_core;
struct pw_registry;

namespace quorel {

// The sound server's default devices, read from its "default" metadata. Both readers of the graph
// take their defaults from here: the registry model (GraphModel) and through it the capture
// engine.
//
// The server does not forward a metadata change to the bindings made before while another
// client's binding of the same metadata is being set up (pipewire-pulse binds it for every client
// that connects: pactl, any sound player). A default changed in that window stays unseen until
// the metadata is bound afresh, which refresh() does: a fresh binding is sent every current value.
//
// It lives on its connection's event thread: every call needs the connection's lock, and the
// callbacks run there with the lock held.
class DefaultNodeReader {
  public:
    // Called after the defaults changed, with the ones before.
    using Changed = std::function<void(const GraphDefaults& before)>;

    DefaultNodeReader(pw_core* core, pw_registry* registry, Changed changed);
    ~DefaultNodeReader();
    DefaultNodeReader(const DefaultNodeReader&) = delete;
    DefaultNodeReader& operator=(const DefaultNodeReader&) = delete;

    // A metadata global of the registry: bound when it is the "default" one and none is bound yet.
    // True when it was bound.
    bool offer(uint32_t id, const char* metadataName);
    // A global went: when it was the metadata, the defaults are gone with it.
    void remove(uint32_t id);

    const GraphDefaults& defaults() const { return defaults_; }

    // Binds the metadata afresh (see above). With `whenCurrent`, that is called once every value
    // of the fresh binding is in (the answer to a sync sent after it); a later refresh replaces a
    // call still waiting. False when there is nothing to bind (no "default" metadata).
    bool refresh(std::function<void()> whenCurrent = {});

  private:
    struct SyncListener;
    void onProperty(uint32_t subject, const char* key, const char* value);

    pw_core* core_;
    pw_registry* registry_;
    Changed changed_;
    MetadataBinding binding_;
    GraphDefaults defaults_;
    std::unique_ptr<SyncListener> sync_;
};

}  // namespace quorel
