// Windows' half of platform/local_channel.h: no channel yet (the window is
// not built for Windows). A named pipe with this user's security descriptor
// would take its place; until then nothing listens and nobody answers.
#include "platform/local_channel.h"

namespace ondira {

namespace {

Error no_channel() { return fail(ErrorCode::not_found, "no local channel on this system"); }

}  // namespace

LocalListener::~LocalListener() = default;

LocalListener& LocalListener::operator=(LocalListener&& o) noexcept {
    handle_ = o.handle_;
    o.handle_ = -1;
    return *this;
}

Result<LocalListener> LocalListener::open(const std::filesystem::path&, std::string_view) { return no_channel(); }

Status LocalListener::serve_one(const LocalRequestLimits&, const std::function<std::string(std::string_view)>&) {
    return no_channel();
}

Result<std::string> ask_local(const std::filesystem::path&, std::string_view, std::string_view, std::size_t,
                              std::chrono::milliseconds) {
    return no_channel();
}

}  // namespace ondira
