/*
 * Turns stdio's short counts and error flags into results carrying an errno, with EIO standing in
 * when errno is 0.
 */
#include "transfer/disk/file_handle.h"

#include "platform/socket.h"

#include <cerrno>

namespace ondira {

Result<std::size_t> read_piece(std::FILE* f, void* buf, std::size_t len) {
    for (;;) {
        errno = 0;
        std::size_t n = std::fread(buf, 1, len, f);
        if (n > 0 || !std::ferror(f)) return n;
        int err = errno != 0 ? errno : EIO;
        std::clearerr(f);
        if (err != EINTR) return os_failure(err);
    }
}

Status write_piece(std::FILE* f, const void* buf, std::size_t len) {
    const auto* p = static_cast<const unsigned char*>(buf);
    while (len > 0) {
        errno = 0;
        std::size_t n = std::fwrite(p, 1, len, f);
        // An interrupted write keeps its progress: with len 10 and n 4, the next round starts at
        // byte 4 with 6 left.
        p += n;
        len -= n;
        if (len == 0) break;
        int err = errno != 0 ? errno : EIO;
        std::clearerr(f);
        if (err != EINTR) return os_failure(err);
    }
    return {};
}

Status close_file(FileHandle& f) {
    // Ownership is given up before closing, so the handle cannot close the stream again even when
    // fclose fails.
    std::FILE* raw = f.release();
    if (raw == nullptr) return {};
    if (std::fclose(raw) != 0) return os_failure(errno != 0 ? errno : EIO);
    return {};
}

}  // namespace ondira
