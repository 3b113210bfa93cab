// Pulsewatch: tells a setup program whether an application is running.

#include "setup/running-check/RunningCheck.h"

int main(int argc, char** argv)
{
    return setup::RunPulsewatch(setup::CommandTail(argc, argv));
}
