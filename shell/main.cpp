/*
 * Hands over to run(), passing BuildKind::Test in test builds.
 */
#include "shell/run.h"

int main(int argc, char** argv) {
#ifdef ONDIRA_TEST_BUILD
    return ondira::run(argc, argv, ondira::BuildKind::Test);
#else
    return ondira::run(argc, argv);
#endif
}
