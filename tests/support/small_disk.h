// A small tmpfs over a folder, to fill a disk or refuse writing on purpose.
// Mounting needs root; POSIX only.
#pragma once

#include <sys/mount.h>

#include <filesystem>
#include <string>

namespace ondira::testing {

// A tmpfs of `size` ("1m") mounted over `where` (made first) for the
// object's lifetime (read-only with MS_RDONLY in `flags`).
class SmallDisk {
public:
    SmallDisk(const std::filesystem::path& where, const std::string& size, unsigned long flags = 0) : where_(where) {
        std::filesystem::create_directories(where);
        ok_ = ::mount("tmpfs", where.c_str(), "tmpfs", flags, ("size=" + size).c_str()) == 0;
    }
    ~SmallDisk() {
        if (ok_) ::umount2(where_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool ok() const { return ok_; }

private:
    std::filesystem::path where_;
    bool ok_ = false;
};

}  // namespace ondira::testing
