/*
 * Default steps that forward to the platform's file functions; system_disk_steps() hands out one
 * shared instance, built on first use and kept for later callers.
 */
#include "transfer/disk/disk_steps.h"

namespace ondira {

Status DiskSteps::flush_file(std::FILE* f, const std::string&) { return sync_file(f); }

Status DiskSteps::rename(const FolderHandle& from, const std::string& from_name, const FolderHandle& to,
                         const std::string& to_name) {
    return rename_child_no_replace(from, from_name, to, to_name);
}

void DiskSteps::flush_folder(const FolderHandle& folder) { sync_folder(folder); }

DiskSteps& system_disk_steps() {
    static DiskSteps steps;
    return steps;
}

}  // namespace ondira
