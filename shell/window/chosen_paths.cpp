/*
 * Keeps a list of roots, each stored under its normalised name and its link-free form, and tests
 * later paths against it. Both add and allows pass their input through normal_form, so the two
 * sides compare in one spelling, and both use the list under one mutex. The name is compared
 * first, and the disk is consulted only for a path below a root.
 */
#include "shell/window/chosen_paths.h"

#include <filesystem>
#include <system_error>

namespace ondira {

namespace {

namespace fs = std::filesystem;

// The absolute, lexically normal form of `path`; empty when it is relative
// or still climbs with "..".
std::string normal_form(const std::string& path) {
    fs::path p = fs::path(path).lexically_normal();
    if (!p.is_absolute()) return {};
    for (const auto& part : p)
        if (part == "..") return {};
    // Normalising keeps a trailing slash, so "/a/b/" is cut to "/a/b" and equals the same folder
    // given without one; "/" alone stays.
    std::string s = p.native();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

std::string resolved_form(const std::string& normal) {
    std::error_code ec;
    fs::path p = fs::canonical(normal, ec);
    return ec ? std::string() : p.native();
}

bool is_below(const std::string& path, const std::string& root) {
    if (root.empty() || path.size() <= root.size() || path.compare(0, root.size(), root) != 0) return false;
    // The match must end at a separator: with root "/a/b", "/a/b/c" is below it and "/a/bc" is
    // not.
    return root.back() == '/' || path[root.size()] == '/';
}

}  // namespace

void ChosenPathSet::add(const std::string& path) {
    std::string lexical = normal_form(path);
    if (lexical.empty()) return;
    Root root{lexical, resolved_form(lexical)};
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Root& known : roots_)
        if (known.lexical == root.lexical) return;
    roots_.push_back(std::move(root));
}

bool ChosenPathSet::allows(const std::string& path) const {
    const std::string lexical = normal_form(path);
    if (lexical.empty()) return false;
    std::string resolved;  // resolved once, and only when needed
    bool resolved_yet = false;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Root& root : roots_) {
        if (lexical == root.lexical) return true;
        // A root that did not resolve when added still matches by its exact name, but admits
        // nothing below it.
        if (!is_below(lexical, root.lexical) || root.resolved.empty()) continue;
        if (!resolved_yet) {
            resolved = resolved_form(lexical);
            resolved_yet = true;
        }
        if (!resolved.empty() && (resolved == root.resolved || is_below(resolved, root.resolved))) return true;
    }
    return false;
}

}  // namespace ondira
