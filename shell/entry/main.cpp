#include "shell/entry/run.h"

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
    return ondira::run(argc, argv);
}
