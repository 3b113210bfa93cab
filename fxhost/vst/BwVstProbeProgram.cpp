// The helper program that probes one VST module for the scan.
#include "fxhost/vst/BwVstProbe.h"

int main(int argc, char** argv) { return fxhost::VstProbeMain(argc, argv); }
