#pragma once
// The program's entry, kept out of main() so that it is a few lines.
int KestrelonMain(int argc, char **argv);
