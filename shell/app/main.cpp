/*
 * Prints the program's name and version, then ends with 0.
 */
#include <cstdio>

#ifndef QVLD_VERSION
#define QVLD_VERSION "0.1.0"
#endif

int main()
{
    std::printf("Marovane Loomdeck (QVLD) %s\n", QVLD_VERSION);
    return 0;
}
