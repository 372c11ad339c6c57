// Runs the fuzz harness over saved inputs without libFuzzer, so the seeds and crash reproducers are
// replayed by every build. Usage: fuzz_replay <target> <file or folder>...
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz_harness.h"
#include "test_host.h"

namespace {

// The files to replay: the argument itself or the regular files of a folder, in name order.
std::vector<std::string> ListInputs(const std::string &path)
{
    namespace fs = std::filesystem;
    std::error_code error;
    if (!fs::is_directory(path, error)) return {path};
    std::vector<std::string> files;
    for (const auto &entry : fs::directory_iterator(path, error))
        if (entry.is_regular_file() && entry.path().extension() != ".md") files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <target> <file or folder>...\n", argv[0]);
        return 2;
    }
    fuzz::Runner run = fuzz::RunnerForName(argv[1]);
    if (!run) {
        std::fprintf(stderr, "unknown target %s\n", argv[1]);
        return 2;
    }
    size_t replayed = 0;
    for (int i = 2; i < argc; ++i) {
        for (const std::string &file : ListInputs(argv[i])) {
            std::vector<uint8_t> bytes;
            try {
                bytes = testhost::ReadFile(file);
            } catch (const std::exception &e) {
                std::fprintf(stderr, "%s\n", e.what());
                return 1;
            }
            run(bytes.data(), bytes.size());
            ++replayed;
        }
    }
    std::printf("replayed %zu inputs\n", replayed);
    return replayed ? 0 : 1;
}
