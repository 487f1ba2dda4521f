/*
 * Hands the process's arguments to KestrelonMain and exits with whatever status it returns.
 */
#include "entry/Program.h"

int main(int argc, char **argv)
{
    return KestrelonMain(argc, argv);
}
