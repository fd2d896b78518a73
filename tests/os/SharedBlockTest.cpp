/*
 * Tests the shared memory block functions of os: creating, opening by name, mapping, unmapping,
 * closing and removing. The SharedBlock fixture's BlockNames makes unique names and removes them
 * after each test, while Mapped closes what a test opened. Tests cover zero-filled new blocks, two
 * opens sharing bytes, size mismatches, non-ASCII and overlong names and refused names with their
 * error codes; on POSIX, forked HoldingProcess children show how long a name outlives its users.
 */
#include "BlockName.h"

#include "os/Os.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <climits>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace {

constexpr std::size_t kBlock = 8 * 1024 * 1024; // any size does; this is the one the plugin asks for

class SharedBlock : public ::testing::Test {
protected:
    // Destroyed after the test body's Mapped locals, so names are removed only once their handles
    // are closed.
    BlockNames names;
};

// Holds a handle and a view for the length of a test.
struct Mapped {
    os::BlockHandle handle;
    void* view = nullptr;
    std::size_t size = 0;
    // Unmaps before closing the handle; a null view or empty handle is accepted, as
    // EmptyHandleAndViewAreHarmless checks, so a half-filled Mapped can still be destroyed.
    ~Mapped() {
        os::UnmapBlock(view, size);
        os::CloseBlock(handle);
    }
    unsigned char* Bytes() const { return static_cast<unsigned char*>(view); }
};

void OpenAndMap(Mapped& m, const std::wstring& name, std::size_t size) {
    const os::BlockResult opened = os::OpenOrCreateBlock(name, size);
    // A failed ASSERT here returns only from this helper, leaving m with an empty handle or null
    // view for its destructor.
    ASSERT_TRUE(opened.handle) << "error " << opened.error;
    EXPECT_EQ(opened.error, 0u);
    m.handle = opened.handle;
    m.size = size;
    m.view = os::MapBlock(m.handle, size);
    ASSERT_NE(m.view, nullptr);
}

TEST_F(SharedBlock, NewBlockIsAllZeroAtFullSize) {
    Mapped m;
    OpenAndMap(m, names.Make(), kBlock);
    // The last byte too: a block created short would fault or fail here.
    EXPECT_TRUE(std::all_of(m.Bytes(), m.Bytes() + kBlock, [](unsigned char b) { return b == 0; }));
}

TEST_F(SharedBlock, SecondOpenSeesTheSameBytesBothWays) {
    const std::wstring name = names.Make();
    Mapped first;
    Mapped second;
    OpenAndMap(first, name, kBlock);
    // 15 characters plus the terminating NUL make 16 bytes, so EXPECT_STREQ on the other view
    // finds a proper end.
    std::memcpy(first.Bytes(), "7|0|640|480|0|0", 16);
    first.Bytes()[kBlock - 1] = 0xA5;

    OpenAndMap(second, name, kBlock);
    EXPECT_STREQ(reinterpret_cast<const char*>(second.Bytes()), "7|0|640|480|0|0");
    EXPECT_EQ(second.Bytes()[kBlock - 1], 0xA5);

    second.Bytes()[1024] = 0x5A;
    EXPECT_EQ(first.Bytes()[1024], 0x5A);
}

TEST_F(SharedBlock, ConstCharAndStringNamesOpenTheSameBlock) {
    const std::wstring name = names.Make();
    Mapped first;
    OpenAndMap(first, name, 4096);
    first.Bytes()[7] = 42;

    const os::BlockResult again = os::OpenOrCreateBlock(name.c_str(), 4096);
    ASSERT_TRUE(again.handle);
    Mapped second;
    second.handle = again.handle;
    second.size = 4096;
    second.view = os::MapBlock(second.handle, 4096);
    ASSERT_NE(second.view, nullptr);
    EXPECT_EQ(second.Bytes()[7], 42);
}

TEST_F(SharedBlock, BlockSmallerThanAskedFailsToMapButKeepsItsSize) {
    const std::wstring name = names.Make();
    Mapped small;
    OpenAndMap(small, name, 4096);
    small.Bytes()[0] = 'x';

    // Another party asks for the full size of a block that already exists with less.
    const os::BlockResult opened = os::OpenOrCreateBlock(name, kBlock);
    ASSERT_TRUE(opened.handle) << "error " << opened.error;
    // Mapping more than the block holds fails, both for kBlock and for 4097 + 4096 = 8193 bytes.
    EXPECT_EQ(os::MapBlock(opened.handle, kBlock), nullptr);
    EXPECT_EQ(os::MapBlock(opened.handle, 4097 + 4096), nullptr);

    // The block was not grown or replaced: what fits still maps, with the old contents.
    void* view = os::MapBlock(opened.handle, 4096);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(static_cast<unsigned char*>(view)[0], 'x');
    os::UnmapBlock(view, 4096);
    os::CloseBlock(opened.handle);
}

TEST_F(SharedBlock, NonAsciiNameIsOneBlock) {
    const std::wstring name = names.Make(L"OST\u6E90\u63D2\u4EF6");
    Mapped first;
    Mapped second;
    OpenAndMap(first, name, 4096);
    OpenAndMap(second, name, 4096);
    first.Bytes()[100] = 9;
    EXPECT_EQ(second.Bytes()[100], 9);
#if !defined(_WIN32)
    // The kernel's name is the UTF-8 text.
    std::string utf8 = "/dev/shm/OST\xE6\xBA\x90\xE6\x8F\x92\xE4\xBB\xB6";
    // The first 6 characters are the non-ASCII prefix; the rest, a dash, the process id and the
    // counter, is ASCII and casts byte for byte.
    for (std::size_t i = 6; i < name.size(); ++i)
        utf8 += static_cast<char>(name[i]);
    struct stat info {};
    EXPECT_EQ(stat(utf8.c_str(), &info), 0) << utf8;
#endif
}

#if !defined(_WIN32)
TEST_F(SharedBlock, TheLongestNameTheSystemTakesOpensAndOneByteMoreIsRefused) {
    // The name's UTF-8 ends in a three-byte character exactly at the system's limit.
    std::wstring name = names.Make();
    // Pads with ASCII to NAME_MAX - 3 characters, leaving exactly three bytes for the last
    // character.
    name.append(NAME_MAX - 3 - name.size(), L'x');
    name += L'\u6E90';
    // Tracked because this longer name is not the one Make recorded.
    names.Track(name);
    Mapped longest;
    OpenAndMap(longest, name, 4096);
    // One more byte, NAME_MAX + 1 in all, must be refused with ENAMETOOLONG.
    const os::BlockResult over = os::OpenOrCreateBlock(name + L"y", 4096);
    EXPECT_FALSE(over.handle);
    EXPECT_EQ(over.error, static_cast<std::uint32_t>(ENAMETOOLONG));
}
#endif

TEST_F(SharedBlock, GoneOnceClosedAndRemoved) {
    const std::wstring name = names.Make();
    {
        Mapped m;
        OpenAndMap(m, name, 4096);
        m.Bytes()[0] = 1;
    }
    os::RemoveBlock(name);
    Mapped again;
    OpenAndMap(again, name, 4096);
    EXPECT_EQ(again.Bytes()[0], 0);
}

struct RefusedName {
    const char* what;
    std::wstring name;
    std::uint32_t error; // 0: any nonzero code
};

void PrintTo(const RefusedName& c, std::ostream* out) { *out << c.what; }

// Turns what into a test name by replacing each non-alphanumeric character with '_', so "too long
// in bytes" becomes too_long_in_bytes.
std::string CaseName(const ::testing::TestParamInfo<RefusedName>& info) {
    std::string name;
    for (const char* p = info.param.what; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

class SharedBlockRefused : public ::testing::TestWithParam<RefusedName> {};

TEST_P(SharedBlockRefused, FailsWithTheSystemsCode) {
    const os::BlockResult opened = os::OpenOrCreateBlock(GetParam().name, 4096);
    EXPECT_FALSE(opened.handle);
    if (GetParam().error != 0)
        EXPECT_EQ(opened.error, GetParam().error);
    else
        EXPECT_NE(opened.error, 0u);
    os::CloseBlock(opened.handle); // empty: does nothing
}

#if defined(_WIN32)
INSTANTIATE_TEST_SUITE_P(Names, SharedBlockRefused,
                         ::testing::Values(RefusedName{"unknown namespace", L"NoSuchSpace\\PCVx", 0},
                                           RefusedName{"embedded NUL", std::wstring(L"OST\0x", 5), 123}),
                         CaseName);
#else
// The embedded-NUL name uses the length constructor so the string keeps all 5 characters; a plain
// literal would stop at the NUL.
INSTANTIATE_TEST_SUITE_P(Names, SharedBlockRefused,
                         ::testing::Values(RefusedName{"slash", L"OST/inner", EINVAL},
                                           RefusedName{"too long", std::wstring(300, L'a'), ENAMETOOLONG},
                                           // 100 characters, but 300 bytes of UTF-8: the bytes count.
                                           RefusedName{"too long in bytes", std::wstring(100, L'\u6E90'), ENAMETOOLONG},
                                           RefusedName{"embedded NUL", std::wstring(L"OST\0x", 5), EINVAL},
                                           RefusedName{"lone surrogate", L"OST\xD800", EINVAL}),
                         CaseName);
#endif

TEST(SharedBlockHandles, EmptyHandleAndViewAreHarmless) {
    os::BlockHandle none;
    // An empty handle maps to nullptr, and unmapping nullptr and closing the empty handle must do
    // nothing.
    EXPECT_EQ(os::MapBlock(none, 4096), nullptr);
    os::UnmapBlock(nullptr, 4096);
    os::CloseBlock(none);
}

} // namespace

#if !defined(_WIN32)
namespace {

// Another process holding a block: it opens the block, writes a byte, says so through a pipe and
// holds the block until told to let go (or is killed).
struct HoldingProcess {
    pid_t pid = -1;
    int ready[2] = {-1, -1};
    int go[2] = {-1, -1};

    bool Start(const std::wstring& name) {
        if (pipe(ready) != 0 || pipe(go) != 0)
            return false;
        pid = fork();
        // Child: maps the block, writes 42, reports 'y' or 'n' and blocks until the parent writes
        // to go; _exit keeps it from returning into the test and running the forked fixture's
        // cleanup.
        if (pid == 0) {
            const os::BlockResult opened = os::OpenOrCreateBlock(name, 4096);
            auto* view = static_cast<unsigned char*>(os::MapBlock(opened.handle, 4096));
            if (view != nullptr)
                view[0] = 42;
            const char byte = view != nullptr ? 'y' : 'n';
            (void)!write(ready[1], &byte, 1);
            char wait = 0;
            (void)!read(go[0], &wait, 1);
            os::UnmapBlock(view, 4096);
            os::CloseBlock(opened.handle);
            _exit(0);
        }
        char byte = 0;
        // The parent waits for the child's report, so on true the block exists with byte 0 set to
        // 42.
        return pid > 0 && read(ready[0], &byte, 1) == 1 && byte == 'y';
    }
    int LetGo() {
        const char byte = 'g';
        (void)!write(go[1], &byte, 1);
        int status = -1;
        waitpid(pid, &status, 0);
        return status;
    }
    void Kill() {
        // SIGKILL leaves the child no chance to unmap or close, as in a crash.
        kill(pid, SIGKILL);
        int status = -1;
        waitpid(pid, &status, 0);
    }
    ~HoldingProcess() {
        for (int fd : {ready[0], ready[1], go[0], go[1]})
            if (fd >= 0)
                close(fd);
    }
};

bool NameExists(const std::wstring& name) {
    std::string path = "/dev/shm/";
    // Each wchar_t is cast to one byte, which gives the right path only for ASCII names such as
    // the OSTLife and OSTKilled ones.
    for (wchar_t c : name)
        path += static_cast<char>(c);
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

unsigned char FirstByte(const std::wstring& name) {
    // Opens or creates the block, so this call is itself a user while it runs; returns 0xFF when
    // mapping fails.
    const os::BlockResult opened = os::OpenOrCreateBlock(name, 4096);
    auto* view = static_cast<unsigned char*>(os::MapBlock(opened.handle, 4096));
    const unsigned char byte = view != nullptr ? view[0] : 0xFF;
    os::UnmapBlock(view, 4096);
    os::CloseBlock(opened.handle);
    return byte;
}

TEST_F(SharedBlock, TheLastUserToCloseTakesTheNameAndAHolderKeepsIt) {
    const std::wstring name = names.Make(L"OSTLife");
    HoldingProcess companion;
    ASSERT_TRUE(companion.Start(name));
    // A host that closes and opens again while the companion holds the block finds that block.
    EXPECT_EQ(FirstByte(name), 42);
    EXPECT_TRUE(NameExists(name)) << "another process still holds it";
    EXPECT_EQ(FirstByte(name), 42);
    EXPECT_EQ(companion.LetGo(), 0);
    EXPECT_FALSE(NameExists(name)) << "its last user gone, the name goes too, as a Windows section does";
}

TEST_F(SharedBlock, ABlockWhoseUsersWereKilledStartsAfresh) {
    const std::wstring name = names.Make(L"OSTKilled");
    HoldingProcess companion;
    ASSERT_TRUE(companion.Start(name));
    companion.Kill();
    EXPECT_TRUE(NameExists(name)) << "nobody closed it";
    // The killed child never closed, so its name stays, yet the next open gets a fresh zeroed
    // block, and closing that removes the name.
    EXPECT_EQ(FirstByte(name), 0) << "nobody holds it: a new block, as on Windows";
    EXPECT_FALSE(NameExists(name));
}

} // namespace
#endif
