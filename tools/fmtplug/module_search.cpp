/*
 * Turns the option, the environment and the program's folder into candidate paths, without
 * checking whether a file exists at them.
 */
#include "module_search.h"

#include <cstdlib>

#include "platform.h"

std::vector<std::string> ModulePlaces(const std::string &option, const char *argv0)
{
    if (!option.empty()) return {option};
    const char *variable = std::getenv("FMTPLUG_MODULE");
    if (variable && *variable) return {variable};
    std::string folder = ProgramFolder(argv0);
    std::string name = FMTPLUG_MODULE_NAME;
    std::vector<std::string> places = {folder + "/" + name, folder + "/" + FMTPLUG_BIN_TO_LIB + "/" + name};
    std::string installed = std::string(FMTPLUG_INSTALL_LIBDIR) + "/" + name;
    // Compared as text with the last place, so that the same path is not listed twice.
    if (installed != places.back()) places.push_back(installed);
    return places;
}
