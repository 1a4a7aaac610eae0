#pragma once

namespace ondira {

// Whether the executable is the one built for the test suites: only that one
// takes options that change what the window serves.
enum class BuildKind { Release, Test };

// The process entry: builds the shell (headless with --headless, else the
// window), registers the state and the commands, runs the event loop.
int run(int argc, char** argv, BuildKind kind = BuildKind::Release);

}  // namespace ondira
