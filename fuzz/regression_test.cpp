// Replays the fuzzers' properties, without libFuzzer, on the seed libraries
// and on every input kept in fuzz/regressions/ (inputs that once broke them).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/library_properties.h"
#include "fuzz/seed_libraries.h"
#include "library/library_reader.h"

namespace {

// Every property of every target, each at every chunk size.
void ExpectPropertiesHold(const Bytes& bytes) {
    EXPECT_EQ(CheckMergeIntoFilledMap(bytes.data(), bytes.size()), "");
    EXPECT_EQ(CheckFileReaderIntoFilledMap(bytes.data(), bytes.size(), true), "");
    EXPECT_EQ(CheckWriteReadRoundTrip(bytes.data(), bytes.size(), true), "");
    EXPECT_EQ(CheckFileReaderIntoEmptyMap(bytes.data(), bytes.size(), true), "");
    EXPECT_EQ(CheckVerdictAgreesWithReaders(bytes.data(), bytes.size(), true), "");
    EXPECT_EQ(CheckFolderReaderAgrees(bytes.data(), bytes.size(), true), "");
}

TEST(FuzzRegression, SeedLibraries) {
    size_t accepted = 0;
    for (const auto& [name, bytes] : SeedLibraries()) {
        SCOPED_TRACE(name);
        ExpectPropertiesHold(bytes);
        MaterialMap map;
        int32_t count = 0;
        accepted += MergeLibraryBytes(map, bytes.data(), bytes.size(), count) ? 1 : 0;
    }
    // The round trip only says something about accepted libraries, and the
    // merge check mostly about rejected ones: the seeds must hold both kinds.
    EXPECT_GT(accepted, 0u);
    EXPECT_LT(accepted, SeedLibraries().size());
}

TEST(FuzzRegression, KeptInputs) {
    namespace fs = std::filesystem;
    for (const fs::directory_entry& entry : fs::directory_iterator(MTLMERGE_FUZZ_REGRESSIONS)) {
        if (!entry.is_regular_file() || entry.path().filename() == "README.md") {
            continue;
        }
        SCOPED_TRACE(entry.path().string());
        std::ifstream file(entry.path(), std::ios::binary);
        ASSERT_TRUE(file) << "cannot read";
        Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        ExpectPropertiesHold(bytes);
    }
}

}  // namespace
