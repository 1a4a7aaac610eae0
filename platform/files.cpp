// What both halves of platform/files.h share.
#include "platform/files.h"

namespace ondira {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& o) noexcept {
    if (this != &o) {
        (void)close();
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

}  // namespace ondira
