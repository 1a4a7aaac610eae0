#include "core/run.h"

namespace ondira {

int run(int, char**) { return 0; }

}  // namespace ondira
