// The executable: "--port 0" prints the port it serves on, codes are printed, SIGTERM ends it.
#include <gtest/gtest.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "NotesTestClient.h"
#include "ServerProcess.h"

namespace qx::server::test {
namespace {

TEST(ExecutableTest, PortZeroPrintsThePortAndServes) {
    ServerProcess process({"--port", "0", "--account", "13800000003:pw-3"});
    // Read before any request, because the port is known only from this line; the next line read
    // is then the code.
    const std::string first = process.line();
    // rfind from position 0 is a prefix test. The five characters of "port " are then skipped, so
    // "port 8080" would give 8080.
    ASSERT_EQ(first.rfind("port ", 0), 0u) << first;
    const int port = std::stoi(first.substr(5));
    ASSERT_GT(port, 0);

    httplib::Client client("127.0.0.1", port);
    auto login = client.Post("/password_login",
                             nlohmann::json{{"username", "13800000003"},
                                            {"kickout", "off"},
                                            {"password", preparedPassword("pw-3")}}
                                 .dump(),
                             "application/json");
    // The result is empty when no response came, so it is checked before being dereferenced.
    ASSERT_TRUE(login);
    EXPECT_EQ(nlohmann::json::parse(login->body)["code"], "OperationSuccess");

    auto sent =
        client.Post("/send_sms_code", R"({"phonenumber":"13800000003"})", "application/json");
    ASSERT_TRUE(sent);
    const std::string code = process.line();
    EXPECT_EQ(code.rfind("code 13800000003 ", 0), 0u) << code;
    // The prefix is 17 characters, so a total of 21 leaves exactly four for the code, whatever
    // they are.
    EXPECT_EQ(code.size(), std::string("code 13800000003 1234").size());

    EXPECT_EQ(process.terminate(), 0);
}

TEST(ExecutableTest, BadOptionsAreRefused) {
    ServerProcess process({"--port", "eighty"});
    // A port that is not a number ends the process with status 2 before any port line is printed.
    EXPECT_EQ(process.line(), "");
    EXPECT_EQ(process.exitStatus(), 2);
}

} // namespace
} // namespace qx::server::test
