/* The platform layer: text-mode files, the safe rewrite and the port's device requests on a socket pair. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "harness.h"
#include "platform/port.h"
#include "platform/rewrite.h"
#include "platform/system.h"
#include "platform/textfile.h"

TEST(TextFile, WritesCrLfAndReadsBack)
{
    TempDir dir;
    std::string path = dir.file("t.txt");
    ASSERT_TRUE(PLT_TWriteFile(path.c_str(), "one\ntwo\n\nlast", 13));
    EXPECT_EQ(dir.read("t.txt"), "one\r\ntwo\r\n\r\nlast");
    std::string back;
    ASSERT_TRUE(PLT_TReadFile(path.c_str(), &back));
    EXPECT_EQ(back, "one\ntwo\n\nlast");
}

TEST(TextFile, ReadKeepsLoneCrAndAcceptsLfAlone)
{
    TempDir dir;
    // A CR is dropped only when an LF comes right after it. In "\r\r\n" the first CR is followed
    // by another CR and stays, while the second belongs to the line end and goes, leaving "\r\n".
    struct { const char* disk; const char* text; } cases[] = {
        {"a\nb\n", "a\nb\n"},
        {"a\r\nb\r", "a\nb\r"},
        {"a\rb\r\n", "a\rb\n"},
        {"\r\r\n", "\r\n"},
        {"", ""},
    };
    for (auto& c : cases) {
        dir.write("x", c.disk);
        std::string back;
        ASSERT_TRUE(PLT_TReadFile(dir.file("x").c_str(), &back));
        EXPECT_EQ(back, c.text) << "disk bytes: " << c.disk;
    }
}

TEST(TextFile, GetsStopsAtLineEndAndSize)
{
    TempDir dir;
    dir.write("x", "abcdef\r\ngh");
    FILE* f = fopen(dir.file("x").c_str(), "rb");
    ASSERT_TRUE(f);
    // Five bytes hold four characters and the closing NUL, so the first line arrives in two
    // pieces: "abcd", then "ef\n" with its CR removed. "gh" ends at the end of the file and comes
    // back without a newline; only the call after that gives nullptr.
    char buf[5];
    EXPECT_STREQ(PLT_TGets(buf, sizeof buf, f), "abcd");
    EXPECT_STREQ(PLT_TGets(buf, sizeof buf, f), "ef\n");
    EXPECT_STREQ(PLT_TGets(buf, sizeof buf, f), "gh");
    EXPECT_EQ(PLT_TGets(buf, sizeof buf, f), nullptr);
    fclose(f);
}

TEST(TextFile, MissingFileFails)
{
    std::string out;
    EXPECT_FALSE(PLT_TReadFile("/nonexistent/dir/file", &out));
}

/* ==== Safe rewrite ==== */

static int Rewrite(const std::string& path, bool keepBak, const char* text)
{
    // The callback's result tells the rewrite whether the text was written. PLT_TPuts turns LF
    // into CR LF, hence the "\r\n" in the expected file contents.
    return PLT_RewriteFile(path.c_str(), keepBak, [&](FILE* f) { return PLT_TPuts(f, text); });
}

TEST(Rewrite, ReplacesTheFileAndKeepsOneBackupOnRequest)
{
    TempDir dir;
    std::string path = dir.file("map");
    ASSERT_EQ(Rewrite(path, true, "one\n"), PLT_REWRITE_OK);
    EXPECT_EQ(dir.read("map"), "one\r\n");
    EXPECT_FALSE(dir.exists("map.bak")) << "a first save has nothing to back up";
    ASSERT_EQ(Rewrite(path, true, "two\n"), PLT_REWRITE_OK);
    // One backup is kept, so this save replaces the "one" in map.bak with "two", the contents just
    // before it.
    ASSERT_EQ(Rewrite(path, true, "three\n"), PLT_REWRITE_OK);
    EXPECT_EQ(dir.read("map"), "three\r\n");
    EXPECT_EQ(dir.read("map.bak"), "two\r\n");
    ASSERT_EQ(Rewrite(path, false, "four\n"), PLT_REWRITE_OK);
    EXPECT_EQ(dir.read("map"), "four\r\n");
    EXPECT_EQ(dir.read("map.bak"), "two\r\n") << "without the request the backup is left alone";
    EXPECT_FALSE(dir.exists("map.new"));
}

/* Each failing step: the old file and its backup stay, no .new is left, errno names the
 * system's reason. */
TEST(Rewrite, AFailureLeavesTheOldFileAndNothingBehind)
{
    namespace fs = std::filesystem;
    TempDir dir;
    std::string path = dir.file("f");

    EXPECT_EQ(Rewrite(dir.file("missing/f"), false, "x\n"), PLT_REWRITE_OPEN);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(dir.exists("missing"));

    dir.write("f", "old");
    dir.write("f.bak", "older");
    // Opening the link works, but data written to /dev/full fails with ENOSPC, so this reaches the
    // write step and not the open step. The check below uses symlink_status to look at the link
    // itself instead of its target.
    fs::create_symlink("/dev/full", dir.file("f.new"));
    EXPECT_EQ(Rewrite(path, true, "new\n"), PLT_REWRITE_WRITE);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.file("f.new"))));

    // Cleared so that the EIO expected below can come only from the callback. Closing and removing
    // the new file afterwards must not overwrite it.
    errno = 0;
    int rc = PLT_RewriteFile(path.c_str(), true, [](FILE*) {
        errno = EIO;
        return false;
    });
    EXPECT_EQ(rc, PLT_REWRITE_WRITE);
    EXPECT_EQ(errno, EIO) << "the writer's own error is the one reported";
    EXPECT_EQ(dir.read("f"), "old");
    EXPECT_EQ(dir.read("f.bak"), "older");
    EXPECT_FALSE(dir.exists("f.new"));

    /* The rename cannot replace a folder. */
    fs::create_directories(dir.file("d/sub"));
    // The text itself can be written here; it is the final rename onto a folder that fails, and
    // this too is reported as PLT_REWRITE_WRITE.
    EXPECT_EQ(Rewrite(dir.file("d"), false, "x\n"), PLT_REWRITE_WRITE);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_TRUE(fs::is_directory(dir.file("d/sub")));
    EXPECT_FALSE(dir.exists("d.new"));
}

TEST(Port, SocketCarrierReadWriteAndHangup)
{
    // Done before the write to a closed peer at the end of this test: by default such a write
    // raises SIGPIPE, which would end the whole test program.
    PLT_InitSignals();
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    bool carrier = false;
    ASSERT_EQ(PLT_PortCarrier(sv[0], &carrier), 0);
    EXPECT_TRUE(carrier);

    char buf[16];
    // A value no read here could give, so the 0 below shows that the call stored its count.
    size_t got = 99;
    ASSERT_EQ(PLT_PortRead(sv[0], buf, sizeof buf, &got), 0);
    EXPECT_EQ(got, 0u) << "a read with nothing waiting must not block";

    ASSERT_EQ(write(sv[1], "hi", 2), 2);
    unsigned count = 0;
    // Counting leaves the bytes in the queue: the read that follows still gets both.
    ASSERT_EQ(PLT_PortQueueCount(sv[0], &count), 0);
    EXPECT_EQ(count, 2u);
    ASSERT_EQ(PLT_PortRead(sv[0], buf, sizeof buf, &got), 0);
    EXPECT_EQ(std::string(buf, got), "hi");

    ASSERT_EQ(PLT_PortWrite(sv[0], "back", 4), 0);
    ASSERT_EQ(read(sv[1], buf, sizeof buf), 4);
    EXPECT_EQ(PLT_PortFlush(sv[0]), 0);

    close(sv[1]);
    ASSERT_EQ(PLT_PortCarrier(sv[0], &carrier), 0);
    EXPECT_FALSE(carrier);
    EXPECT_NE(PLT_PortWrite(sv[0], "x", 1), 0);
    close(sv[0]);
}

TEST(Port, ClosedDescriptorIsInvalidHandle)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    close(sv[0]);
    close(sv[1]);
    bool carrier;
    // The number stays unused after the close because nothing is opened in between.
    EXPECT_EQ(PLT_PortCarrier(sv[0], &carrier), PLT_RC_INVALID_HANDLE);
    EXPECT_EQ(PLT_PortFlush(sv[0]), PLT_RC_INVALID_HANDLE);
}

TEST(Port, PipeCarrierEndsWhenWriterCloses)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    bool carrier = false;
    ASSERT_EQ(PLT_PortCarrier(p[0], &carrier), 0);
    EXPECT_TRUE(carrier);
    close(p[1]);
    ASSERT_EQ(PLT_PortCarrier(p[0], &carrier), 0);
    EXPECT_FALSE(carrier);
    close(p[0]);
}

TEST(Port, ALineAtTheEndOfItsInputHasNoCarrier)
{
    int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    bool carrier = false;
    ASSERT_EQ(PLT_PortCarrier(fd, &carrier), 0);
    EXPECT_TRUE(carrier) << "nothing read yet";
    char buf[4];
    size_t got = 1;
    // A read at the end of input succeeds with 0 bytes, just like one with nothing waiting; only
    // the carrier tells them apart, and it drops once a read has met the end.
    ASSERT_EQ(PLT_PortRead(fd, buf, sizeof buf, &got), 0);
    EXPECT_EQ(got, 0u);
    ASSERT_EQ(PLT_PortCarrier(fd, &carrier), 0);
    EXPECT_FALSE(carrier) << "its input has ended for good";
    close(fd);

    // The same descriptor number for another line starts with its carrier up.
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // The socket pair may already have received the freed number as sv[0]; dup2 then returns it
    // unchanged, so fd names the socket either way.
    int again = dup2(sv[0], fd);
    ASSERT_EQ(again, fd);
    ASSERT_EQ(PLT_PortCarrier(fd, &carrier), 0);
    EXPECT_TRUE(carrier);
    close(fd);
    close(sv[0]);
    close(sv[1]);
}
