#pragma once

namespace ondira {

// The process entry: builds the shell (headless with --headless, else the
// window), registers the state and the commands, runs the event loop.
int run(int argc, char** argv);

}  // namespace ondira
