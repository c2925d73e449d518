#pragma once

#include <cstdint>
#include <functional>
#include <memory>

struct pw_registry;

namespace quorel {

// One binding of a metadata object of the sound server ("default", "settings"): a fresh binding is
// sent every current property at once, then each change as it happens.
//
// It lives on its connection's event thread: every call needs the connection's lock, and
// `onProperty` runs there with the lock held.
class MetadataBinding {
  public:
    // subject: the object a property is about; key null: every property removed; value null: the
    // key removed.
    using Property = std::function<void(uint32_t subject, const char* key, const char* value)>;

    explicit MetadataBinding(Property onProperty);
    ~MetadataBinding();  // drops the binding
    MetadataBinding(const MetadataBinding&) = delete;
    MetadataBinding& operator=(const MetadataBinding&) = delete;

    // Binds the registry's global `id` afresh; an earlier binding is dropped once the new one
    // exists. False when the server could not be asked (the earlier binding stays).
    bool bind(pw_registry* registry, uint32_t id);
    void drop();
    bool bound() const;
    uint32_t id() const { return id_; }  // of the last global bound

  private:
    struct Proxy;
    Property onProperty_;
    std::unique_ptr<Proxy> proxy_;
    uint32_t id_ = 0;
};

}  // namespace quorel
