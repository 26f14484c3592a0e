/* Tandemoor's entry: everything happens in SYS_Main (tandemoor.cpp). */
#include "host/tandemoor.h"

int main(int argc, char** argv)
{
    return SYS_Main(argc, argv);
}
