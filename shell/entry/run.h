#pragma once

namespace ondira {

// The `ondira` entry: --headless runs the core driven by JSON lines; anything
// else starts the window executable in this process's place.
int run(int argc, char** argv);

}  // namespace ondira
