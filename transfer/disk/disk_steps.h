// The three steps that make a received file durable in place, as one seam:
// its bytes flushed, its name moved into its folder, the folder flushed.
// The receiving side calls them through this interface so that a test can
// watch their order (and make one fail) without a faulty disk.
#pragma once

#include <cstdio>
#include <string>

#include "core/result.h"
#include "platform/files.h"

namespace ondira {

class DiskSteps {
public:
    virtual ~DiskSteps() = default;
    // The file's bytes and length on the disk; `name` is its name in its
    // folder, for whoever watches.
    virtual Status flush_file(std::FILE* f, const std::string& name);
    // rename_child_no_replace: ErrorCode::already_exists when taken.
    virtual Status rename(const FolderHandle& from, const std::string& from_name, const FolderHandle& to,
                          const std::string& to_name);
    // The folder's entries on the disk; best effort, as sync_folder.
    virtual void flush_folder(const FolderHandle& folder);
};

// The system's own steps.
DiskSteps& system_disk_steps();

}  // namespace ondira
