/*
 * Writes each device as one tab-separated line of UID, channel count and name, then flushes.
 */
#include "diagnostics/mic_list.h"

namespace quorel {

int MicList::print(const std::vector<InputDevice>& devices, std::ostream& out) {
    for (const auto& device : devices) {
        out << device.uid << '\t' << device.inputChannels << " ch\t" << device.name << '\n';
    }
    out.flush();
    return 0;
}

}  // namespace quorel
