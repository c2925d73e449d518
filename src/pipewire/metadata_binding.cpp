/*
 * Holds at most one metadata proxy and passes each of its property events to the owner's callback
 * as subject, key and value, leaving out the type. bind() replaces an earlier proxy only once the
 * new one is bound. The Proxy destructor removes its listener and then destroys the proxy.
 */
#include "pipewire/metadata_binding.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>

namespace quorel {

struct MetadataBinding::Proxy {
    MetadataBinding* owner = nullptr;
    pw_proxy* proxy = nullptr;
    spa_hook hook{};

    ~Proxy() {
        spa_hook_remove(&hook);
        pw_proxy_destroy(proxy);
    }

    static int onProperty(void* data, uint32_t subject, const char* key, const char*,
                          const char* value) {
        const MetadataBinding* owner = static_cast<Proxy*>(data)->owner;
        if (owner->onProperty_) owner->onProperty_(subject, key, value);
        return 0;
    }
};

MetadataBinding::MetadataBinding(Property onProperty) : onProperty_(std::move(onProperty)) {}

MetadataBinding::~MetadataBinding() = default;

bool MetadataBinding::bind(pw_registry* registry, uint32_t id) {
    static const pw_metadata_events events = [] {
        pw_metadata_events e{};
        e.version = PW_VERSION_METADATA_EVENTS;
        e.property = &Proxy::onProperty;
        return e;
    }();
    auto* fresh = static_cast<pw_proxy*>(
        pw_registry_bind(registry, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
    // On failure, the earlier binding and id are left as they were.
    if (fresh == nullptr) return false;
    // The old proxy is destroyed before the new Proxy is made, so its events stop reaching
    // onProperty_.
    proxy_.reset();
    proxy_ = std::make_unique<Proxy>();
    proxy_->owner = this;
    proxy_->proxy = fresh;
    pw_proxy_add_object_listener(fresh, &proxy_->hook, &events, proxy_.get());
    id_ = id;
    return true;
}

void MetadataBinding::drop() {
    proxy_.reset();
}

bool MetadataBinding::bound() const {
    return proxy_ != nullptr;
}

}  // namespace quorel
