// The paths the user handed the window in this run, through a picker or a
// drop. The page may send only these, or files below them: a script that
// found its way into the page cannot then send any other file.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace ondira {

class ChosenPathSet {
public:
    // Any thread.
    void add(const std::string& path);
    // Whether `path` is one that was added, or lies below one: by its name
    // ("..", "." and repeated separators resolved) and, below a chosen
    // folder, also once links are resolved, so that a link inside the folder
    // does not open the rest of the disk.
    bool allows(const std::string& path) const;

private:
    struct Root {
        std::string lexical;
        std::string resolved;  // empty when it could not be resolved
    };
    mutable std::mutex mutex_;
    std::vector<Root> roots_;
};

}  // namespace ondira
