// talvorinctl's main.cpp with its main() renamed talvorinctl_main, so that
// fuzz_talvorinctl can run the tool's command line in-process.
#define main talvorinctl_main
#include "main.cpp"
