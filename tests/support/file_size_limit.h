#pragma once
// A file-size limit on the whole process while the object lives: the kernel
// then refuses a write past it (EFBIG), as a full disk would, with the
// signal that would end the process ignored.

#include <signal.h>
#include <sys/resource.h>

namespace pw::testing {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        previous_handler_ = ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limited = previous_;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        ::signal(SIGXFSZ, previous_handler_);
    }

private:
    rlimit previous_{};
    sighandler_t previous_handler_;
};

}  // namespace pw::testing
