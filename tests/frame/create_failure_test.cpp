// Handle creation when memory runs out: null, never a crash, nothing left behind (the sanitizer
// build checks for leaks).
#include <gtest/gtest.h>

#include "runtime/alloc.h"
#include "runtime/test_hooks.h"
#include "test_host.h"

using namespace testhost;

TEST(CreateFailure, EveryKindAnswersNullWhenAnyAllocationFails)
{
    MemoryStream stream;
    HostFunctions functions = Functions(&stream);
    for (uint32_t kind = 0; kind < 4; ++kind) {
        // Fail the first, then the second, ... allocation until creation succeeds.
        for (int skip = 0; skip < 16; ++skip) {
            fmt::SetAllocationFailure(skip, 1000);
            FmtHandle handle = fmt_CreateInterface(kind, 0, &functions);
            fmt::SetAllocationFailure(0, 0);
            if (!handle) continue;
            EXPECT_EQ(fmt_DestroyInterface(handle), 0u);
        }
        FmtHandle handle = fmt_CreateInterface(kind, 0, &functions);
        EXPECT_NE(handle, nullptr) << kind;
        fmt_DestroyInterface(handle);
    }
}
