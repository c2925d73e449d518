#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <stdexcept>

namespace quorel::testing {

// Limits the size of any file this process writes to `bytes` for the object's lifetime, with
// SIGXFSZ ignored so that a write past the limit fails with EFBIG instead of ending the process.
// Makes writes fail even for root, which ignores permission bits.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        ignore_.sa_handler = SIG_IGN;
        if (::getrlimit(RLIMIT_FSIZE, &previous_) != 0 ||
            ::sigaction(SIGXFSZ, &ignore_, &previousAction_) != 0)
            throw std::runtime_error("cannot limit the file size");
        rlimit limited = previous_;
        limited.rlim_cur = bytes;
        if (::setrlimit(RLIMIT_FSIZE, &limited) != 0) {
            ::sigaction(SIGXFSZ, &previousAction_, nullptr);
            throw std::runtime_error("cannot limit the file size");
        }
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        ::sigaction(SIGXFSZ, &previousAction_, nullptr);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit previous_{};
    struct sigaction ignore_ {};
    struct sigaction previousAction_ {};
};

}  // namespace quorel::testing
