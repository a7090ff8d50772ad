#include "csv/mapped_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "scratch_files.h"
#include "special_files.h"

using vorna::MappedFile;
using vorna_test::open_descriptor_count;
using vorna_test::ScratchDir;

TEST(MappedFile, MapsWholeFileAndClosesDescriptorAtOnce) {
    ScratchDir dir;
    std::string content = "a,b\n1,2\n";
    content += std::string(5000, 'x');
    const std::string path = dir.write("f.csv", content);

    const int before = open_descriptor_count();
    MappedFile m(path);
    ASSERT_TRUE(m.open());
    EXPECT_EQ(open_descriptor_count(), before);
    ASSERT_EQ(m.length(), content.size());
    EXPECT_EQ(std::string(m.bytes(), m.length()), content);

    m.close();
    EXPECT_EQ(m.bytes(), nullptr);
    EXPECT_EQ(m.length(), 0u);
    m.close();  // harmless
    ASSERT_TRUE(m.open());  // can be opened again
    EXPECT_EQ(m.length(), content.size());
}

TEST(MappedFile, EmptyFileOpensWithoutBytes) {
    ScratchDir dir;
    MappedFile m(dir.write("empty.csv", ""));
    ASSERT_TRUE(m.open());
    EXPECT_EQ(m.bytes(), nullptr);
    EXPECT_EQ(m.length(), 0u);
}

TEST(MappedFile, FailuresAnswerFalseAndLeakNothing) {
    ScratchDir dir;
    const int before = open_descriptor_count();
    {
        MappedFile missing(dir.path("missing.csv"));
        EXPECT_FALSE(missing.open());
        EXPECT_EQ(missing.bytes(), nullptr);
        EXPECT_EQ(missing.length(), 0u);
    }
    {
        // A directory opens and stats, but cannot be mapped.
        MappedFile directory(dir.path(""));
        EXPECT_FALSE(directory.open());
        EXPECT_EQ(directory.length(), 0u);
    }
    EXPECT_EQ(open_descriptor_count(), before);
}

// Only a regular file can be mapped. The descriptor is opened without
// blocking, so a path swapped for a FIFO after the caller's check cannot
// hang the open waiting for a writer.
TEST(MappedFile, RefusesWhatIsNotARegularFileWithoutBlocking) {
    ScratchDir dir;
    ASSERT_TRUE(vorna_test::make_fifo(dir.path("fifo")));
    ASSERT_TRUE(std::filesystem::create_directory(dir.path("folder")));
    const int before = open_descriptor_count();
    for (const std::string& path : {dir.path("fifo"), dir.path("folder"), std::string("/dev/null")}) {
        const std::string opened = vorna_test::unless_blocked(
            [&] {
                MappedFile m(path);
                return std::string(m.open() ? "opened" : "refused");
            },
            dir.path("fifo"));
        EXPECT_EQ(opened, "refused") << path;
    }
    EXPECT_EQ(open_descriptor_count(), before);
}
