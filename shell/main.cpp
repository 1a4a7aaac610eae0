#include "shell/run.h"

int main(int argc, char** argv) { return ondira::run(argc, argv); }
