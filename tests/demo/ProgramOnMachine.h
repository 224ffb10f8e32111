// Running a program on a simulated machine of this folder: the program inherits the standard
// streams, so an interactive program works on the terminal it was started from, and Ctrl-C goes
// to the program alone.
#pragma once

#include <string>
#include <vector>

namespace kvtest {

// The fake camera sources of the programs draw the demonstration picture and tell the node when
// they stream (KVFAKE_DEFAULTS, set before the test bed starts its worker thread).
void AskForThePicture();

// Runs argv[0] with this process's streams and environment (the umockdev preload and the test
// bed's location with it) plus `extra` ("NAME=value" texts), while the test bed's worker thread
// serves its devices. Returns its exit status, 128 + the signal's number when a signal ended it.
int RunProgramOnMachine(char** argv, const std::vector<std::string>& extra);

}  // namespace kvtest
