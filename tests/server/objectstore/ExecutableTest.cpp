// The demo executable: it starts on the given data folder, creates the picture bucket and its
// key pair, tells its endpoint and ends on SIGTERM.
#include "StoreTestSupport.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

extern char** environ;

namespace qx::server::test {

// Runs the real program as a child process and talks to it only through its standard output, HTTP
// and a signal, so startup and shutdown are tested as well.
TEST(ObjectStoreExecutable, ServesThePictureBucketWithItsKeyPair) {
    TempDir dir;
    std::string dataDir = (dir.path() / "data").string();
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the write end of the pipe, and the child drops the read
    // end it inherited.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const char* argv[] = {QX_OBJECTSTORE_EXECUTABLE, "--port", "0", "--data-dir",
                          dataDir.c_str(),           nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's copy of the write end closed, a child that dies early gives fgets an end
    // of file instead of blocking it forever.
    close(out[1]);

    std::FILE* stream = fdopen(out[0], "r");
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof line, stream), nullptr); // blocks until it listens
    std::string text = line;
    auto start = text.find("http://"), end = text.find(' ', start);
    ASSERT_NE(start, std::string::npos) << text;
    std::string endpoint = text.substr(start, end - start);

    std::string date = httpDate(std::chrono::system_clock::now());
    // The two empty lines stand for the content MD5 and content type, which this request leaves
    // out. The date must be the same text as in the Date header, or the signatures differ.
    std::string toSign = "PUT\n\n\n" + date + "\n/vorlanejotpads/0123abcd.png";
    HttpCall put;
    put.method = "PUT";
    put.url = endpoint + "/vorlanejotpads/0123abcd.png";
    put.body = "picture";
    put.headers = {{"Date", date},
                   {"Authorization", std::string("CS ") + kPictureAccessKeyId + ":" +
                                         hmacSha1Base64(kPictureAccessKeySecret, toSign)}};
    auto reply = perform(put);
    EXPECT_EQ(reply.status, 200) << reply.body;

    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A process killed by the signal would fail here: it has to handle SIGTERM and exit with 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The read end stays open until the child has ended, so anything it prints while stopping
    // still has a reader.
    std::fclose(stream);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "data" / "store.db"));
}

} // namespace qx::server::test
