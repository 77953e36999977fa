/*
 * Hands the arguments after the program name to the shell.
 */
#include <string>
#include <vector>

#include "app/shell.h"

int main(int argc, char** argv) { return RunShell(std::vector<std::string>(argv + 1, argv + argc)); }
