// Whole-file reads, and the user defaults that read their file only when it changed.
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "support/SilentFifo.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>

namespace {

void writePlain(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

TEST(FileRead, ReadsWholeFilesOfAnySizeAndSaysWhenThereIsNone) {
    qx::test::TempHome home;
    std::string big(100'000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 31);
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""}, {"small", "{\"a\":1}"}, {"page", std::string(4096, 'x')}, {"big", big}};
    for (const auto& c : cases) {
        writePlain(home.file(c.name), c.text);
        EXPECT_EQ(qx::Paths::readFile(home.file(c.name)), c.text) << c.name;
    }
    EXPECT_EQ(qx::Paths::readFile(home.file("missing")), std::nullopt);
    EXPECT_EQ(qx::Paths::readFile(home.path()), std::string()) << "a folder reads as empty";
}

// The bytes of a file as the standard library reads them.
std::string readByStream(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(FileRead, AFileWithoutASizeIsReadToItsEnd) {
    // A file of /proc claims no size: everything it holds is read.
    const std::string file = "/proc/self/cmdline";
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    ASSERT_EQ(info.st_size, 0);
    const std::string text = readByStream(file);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(qx::Paths::readFile(file), text);
}

TEST(FileRead, OnlyARegularFileIsReadAndNothingWaitsForAWriter) {
    qx::test::TempHome home;
    writePlain(home.file("small"), "{\"a\":1}");
    writePlain(home.file("large"), std::string(5000, 'l'));
    ASSERT_TRUE(std::filesystem::create_directory(home.file("folder")));
    // With nobody on the other end an open that waits would wait forever; with a writer that
    // sends nothing, a read would.
    qx::test::SilentFifo unopened(home.file("fifo"), qx::test::SilentFifo::Writer::None);
    qx::test::SilentFifo silent(home.file("silent fifo"));
    ASSERT_TRUE(unopened.made() && silent.made());
    ASSERT_EQ(::symlink(silent.path().c_str(), home.file("link").c_str()), 0);
    const struct {
        const char* name;
        std::string path;
        std::optional<std::string> text; // the answer of the read with an error
        std::errc error;
        std::optional<std::string> plain; // the answer of the read without
    } cases[] = {
        {"a regular file within the bound", home.file("small"), "{\"a\":1}", std::errc(),
         "{\"a\":1}"},
        {"a regular file past the bound", home.file("large"), std::nullopt,
         std::errc::file_too_large, std::nullopt},
        {"a FIFO nobody opened", unopened.path(), std::nullopt, std::errc::invalid_argument, ""},
        {"a FIFO whose writer sends nothing", silent.path(), std::nullopt,
         std::errc::invalid_argument, ""},
        {"a symbolic link to a FIFO", home.file("link"), std::nullopt, std::errc::invalid_argument,
         ""},
        {"a folder", home.file("folder"), std::nullopt, std::errc::is_a_directory, ""},
        {"nothing", home.file("missing"), std::nullopt, std::errc::no_such_file_or_directory,
         std::nullopt},
        // A regular file whose read fails: the process's memory file, read from address 0,
        // which is never mapped, answers EIO (checked below).
        {"a regular file whose read fails", "/proc/self/mem", std::nullopt, std::errc::io_error,
         std::nullopt},
    };
    {
        const int fd = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        char byte = 0;
        const ssize_t n = ::read(fd, &byte, 1);
        const int code = errno;
        ::close(fd);
        ASSERT_TRUE(n < 0 && code == EIO) << "the memory file's first byte should not be readable";
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code error;
        EXPECT_EQ(qx::Paths::readFile(c.path, 4096, error), c.text);
        if (c.text)
            EXPECT_FALSE(error) << error.message();
        else
            EXPECT_EQ(error, c.error) << error.message();
        EXPECT_EQ(qx::Paths::readFile(c.path, 4096), c.plain);
    }
}

TEST(FileRead, AReadStopsAtItsBoundWhateverTheFileClaims) {
    qx::test::TempHome home;
    // A sparse file of 1 TiB: its size claims more than any bound, and reading it whole would
    // need a terabyte.
    const std::string huge = home.file("huge");
    writePlain(huge, "");
    ASSERT_EQ(::truncate(huge.c_str(), off_t(1) << 40), 0);
    std::error_code error;
    EXPECT_EQ(qx::Paths::readFile(huge, 8u << 20, error), std::nullopt);
    EXPECT_EQ(error, std::errc::file_too_large);
    EXPECT_EQ(qx::Paths::readFile(huge), std::nullopt) << "the default bound holds too";

    const struct {
        std::size_t bytes, limit;
        bool read;
    } cases[] = {{0, 0, true},
                 {10, 10, true},
                 {11, 10, false},
                 {100'000, 99'999, false},
                 {100'000, 100'000, true}};
    for (const auto& c : cases) {
        const std::string file = home.file("sized");
        writePlain(file, std::string(c.bytes, 'z'));
        const auto text = qx::Paths::readFile(file, c.limit, error);
        EXPECT_EQ(text.has_value(), c.read) << c.bytes << " bytes, bound " << c.limit;
        if (c.read) {
            EXPECT_EQ(text->size(), c.bytes);
        } else {
            EXPECT_EQ(error, std::errc::file_too_large);
        }
    }
    // A file without a size cannot be refused early: the read itself stops past the bound.
    const std::string sizeless = "/proc/self/cmdline";
    const std::size_t bytes = readByStream(sizeless).size();
    ASSERT_GT(bytes, 1u);
    EXPECT_EQ(qx::Paths::readFile(sizeless, bytes - 1, error), std::nullopt);
    EXPECT_EQ(error, std::errc::file_too_large);
    EXPECT_EQ(qx::Paths::readFile(sizeless, bytes, error).value_or("").size(), bytes);
    // Nothing there, and a folder, say so.
    EXPECT_EQ(qx::Paths::readFile(home.file("missing"), 10, error), std::nullopt);
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    EXPECT_EQ(qx::Paths::readFile(home.path(), 10, error), std::nullopt);
    EXPECT_EQ(error, std::errc::is_a_directory);
}

TEST(UserDefaultsFile, ChangesByAnotherWriterAreSeenAtTheNextCall) {
    qx::test::TempHome home;
    ASSERT_TRUE(qx::UserDefaults::setObject(qx::Value("one"), "key"));
    EXPECT_EQ(qx::UserDefaults::objectForKey("key").stringOr(), "one");
    // Rewritten in place (same inode) by another program, with a text of the same length.
    const std::string path = qx::UserDefaults::path();
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    const auto text = qx::Paths::readFile(path);
    ASSERT_TRUE(text && text->find("one") != std::string::npos);
    std::string changed = *text;
    changed.replace(changed.find("one"), 3, "two");
    {
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.write(changed.data(), static_cast<std::streamsize>(changed.size()));
    }
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    ASSERT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(qx::UserDefaults::objectForKey("key").stringOr(), "two");
    // Removed: nothing is answered from what was read before.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    EXPECT_TRUE(qx::UserDefaults::objectForKey("key").isNil());
}

TEST(UserDefaultsFile, AnotherHomeHasItsOwnDefaults) {
    {
        qx::test::TempHome first;
        ASSERT_TRUE(qx::UserDefaults::setObject(qx::Value("first"), "key"));
        EXPECT_EQ(qx::UserDefaults::objectForKey("key").stringOr(), "first");
    }
    qx::test::TempHome second;
    EXPECT_TRUE(qx::UserDefaults::objectForKey("key").isNil());
    ASSERT_TRUE(qx::UserDefaults::setObject(qx::Value("second"), "key"));
    EXPECT_EQ(qx::UserDefaults::objectForKey("key").stringOr(), "second");
}

} // namespace
