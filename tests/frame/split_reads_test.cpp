// However the host splits its data (1, 7 or 4096 bytes a read), every corpus file of every format
// gives the same pages and the same answers as when each read delivers all that is asked, damaged
// and cut-off files included.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "corpus_pages.h"

namespace {

class SplitReads : public testing::TestWithParam<corpus::Folder> {};

TEST_P(SplitReads, EveryCorpusFileGivesTheSameOutcome)
{
    const std::vector<std::string> files = corpus::Files(GetParam().name);
    ASSERT_FALSE(files.empty());
    size_t decoded = 0;
    for (const std::string &name : files) {
        const corpus::Bytes file = testhost::ReadFile(testhost::CorpusPath(name));
        const corpus::Outcome whole = corpus::Decode(GetParam().kind, file);
        if (!whole.bitmaps.empty() && whole.decodeAnswer == 0) ++decoded;
        for (uint32_t chunk : {1u, 7u, 4096u})
            EXPECT_TRUE(corpus::Decode(GetParam().kind, file, chunk) == whole) << name << " in reads of " << chunk;
    }
    EXPECT_GT(decoded, files.size() / 2);
}

std::string FolderName(const testing::TestParamInfo<corpus::Folder> &info)
{
    std::string n = info.param.name;
    n.erase(std::remove(n.begin(), n.end(), '-'), n.end());
    return n;
}

INSTANTIATE_TEST_SUITE_P(Corpus, SplitReads, testing::ValuesIn(corpus::kFolders), FolderName);

}  // namespace
