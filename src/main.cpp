/*
 * Entry point: run() assembles and runs the app and ends the process itself.
 */
#include "lib.hpp"

int main() { tolvi_desktop_lib::run(); }
