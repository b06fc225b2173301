// Korvane Ops Desktop. Start reading at kv::run in src/startup/startup.cpp: the
// startup sequence; src/platform/platform_main.cpp builds the desktop adapters
// it runs on.
#include "platform/platform_main.hpp"

int main(int argc, char** argv) { return kv::platform::run(argc, argv); }
