/*
 * Starts the program by handing all control to the shell's run.
 */
#include "shell/run.hpp"

int main() { norvel::shell::run(); }
