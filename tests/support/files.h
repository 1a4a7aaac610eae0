// Temporary folders and whole-file reads for tests.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace ondira::testing {

inline std::filesystem::path make_temp_dir(const std::string& prefix = "ondira-test") {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    return std::filesystem::path(::mkdtemp(tmpl.data()));
}

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace ondira::testing
