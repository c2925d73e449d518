#include "platform/desktop_url_opener.h"

#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include "platform/child_process.h"

namespace quorel {

bool DesktopURLOpener::open(const std::string& url) {
    if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) return false;
    // An address beginning with the scheme can never read as an option of xdg-open.
    const auto pid = ChildProcess::spawnQuiet({"xdg-open", url});
    if (!pid) return false;
    // Reaped in the background so that no zombie is left.
    std::thread([pid = *pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

}  // namespace quorel
