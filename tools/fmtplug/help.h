// fmtplug's help texts: the general usage and each command's options, with the exit statuses.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

void PrintGeneralHelp(std::FILE *out);
// The command's help; false for an unknown command.
bool PrintCommandHelp(const std::string &command, std::FILE *out);
// True when the arguments ask for help (--help or -h).
bool WantsHelp(const std::vector<std::string> &args);
