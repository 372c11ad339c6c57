// Where fmtplug looks for its module.
#pragma once
#include <string>
#include <vector>

// The places to load the module from, in order. A path given with --module, or else in
// $FMTPLUG_MODULE, is the only place. Otherwise: beside the program, then the library folder
// relative to the program's folder (as installed), then the folder the build installs into.
std::vector<std::string> ModulePlaces(const std::string &option, const char *argv0);
