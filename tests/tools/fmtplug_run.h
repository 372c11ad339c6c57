// Running the built fmtplug from a test: a fresh folder for each test's files, the tool with the
// build's module, and what it wrote.
#pragma once
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_host.h"

namespace toolrun {

inline std::string Quote(const std::string &path) { return "'" + path + "'"; }

// A fresh folder for one test's files, in the build.
inline std::string Folder()
{
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string path = std::string(FMT_BINARY_DIR) + "/tools-test/" + info->test_suite_name() + "." + info->name();
    std::system(("rm -rf " + Quote(path) + " && mkdir -p " + Quote(path)).c_str());
    return path;
}

inline std::vector<std::string> FilesIn(const std::string &folder)
{
    std::vector<std::string> names;
    DIR *dir = opendir(folder.c_str());
    while (dirent *entry = dir ? readdir(dir) : nullptr)
        if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    if (dir) closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// The exit status of fmtplug with the arguments; its output goes to log.
inline int Fmtplug(const std::string &arguments, const std::string &log = "/dev/null")
{
    std::string command = std::string(FMT_BINARY_DIR) + "/fmtplug --module " + FMT_BINARY_DIR + "/libfmtplug.so " +
                          arguments + " >" + log + " 2>&1";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string TextOf(const std::string &path)
{
    std::vector<uint8_t> bytes = testhost::ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace toolrun
