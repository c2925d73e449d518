#include "platform/secure_random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace quorel {

void SecureRandom::fill(std::uint8_t* bytes, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = getrandom(bytes + done, count - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            // getrandom only fails on kernels older than 3.17, which Quorel does not run on.
            std::abort();
        }
        done += static_cast<std::size_t>(got);
    }
}

}  // namespace quorel
