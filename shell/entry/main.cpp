#include "shell/entry/run.h"

#include <string>
#include <vector>

#include "platform/process.h"

#ifdef ONDIRA_TEST_BUILD
#include <cstdlib>

#include "app/startup.h"
#endif

int main(int argc, char** argv) {
#ifdef ONDIRA_TEST_BUILD
    // The interoperation tests run this build as an older, version 1 peer.
    if (std::getenv("ONDIRA_TEST_VERSION1_ONLY") != nullptr) ondira::speak_version1_only();
    if (std::getenv("ONDIRA_TEST_VERSION2_ONLY") != nullptr) ondira::speak_version2_only();
#endif
    // UTF-8 whatever the system's own encoding of argv (Windows' ANSI code page).
    std::vector<std::string> args = ondira::arguments_in_utf8(argc, argv);
    std::vector<char*> pointers;
    for (std::string& arg : args) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    return ondira::run(static_cast<int>(args.size()), pointers.data());
}
