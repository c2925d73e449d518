/*
 * Members are built in declaration order: buffers, then the callback writing them, then the pairer
 * feeding it.
 */
#include "pipewire/capture_pairing.h"

namespace quorel {

CapturePairing::CapturePairing(uint32_t rate, uint32_t micChannels, uint32_t systemChannels)
    : buffers_(static_cast<double>(rate), systemChannels),
      callback_(buffers_, micChannels),
      pairer_(callback_, micChannels, systemChannels, rate) {}

}  // namespace quorel
