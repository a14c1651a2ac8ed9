// 2,000 signed common-note updates (PUT "/common_note?note_id=") through the request layer
// (QXRecordRequest in the note's lane, over QXHttpsRequest), and
// the same bodies and headers sent with the HTTP library's session manager directly, against
// the local notes server in the same process. Both sides send one request at a time from the
// completion of the one before, sign every request afresh (a fresh nonce, the MD5 signature;
// the server refuses replays) and check every reply's code. The direct side signs with
// OpenSSL's MD5 and a session id it holds, as a caller that skipped the layer would; the layer
// reads the stored account, builds the device headers, registers the request and screens the
// reply. Seven rounds alternate which side goes first; the figures are the medians. Besides
// the wall-clock ratio it prints the ratio of process CPU time (server threads included, the
// same on both sides), which shows the layer's own cost when waits dominate the wall clock.
#include "sync/QXHttpsRequest.h"

#include "BenchHome.h"
#include "CurlSigned.h"
#include "SyncFigures.h"

#include "http/NetHTTPSessionManager.h"
#include "http/NetJSONRequestSerializer.h"
#include "http/NetJSONResponseSerializer.h"
#include "model/QXAccountModel.h"
#include "model/QXAccountTools.h"
#include "model/QXCommonModel.h"
#include "model/QXDate.h"
#include "model/QXString.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/NumberText.h"
#include "sync/QXDeviceHeaders.h"
#include "sync/QXLoginRequestModel.h"
#include "sync/QXOutboxSender.h"
#include "sync/QXQueryString.h"
#include "sync/QXRecordKey.h"
#include "sync/QXRecordRequest.h"
#include "sync/QXServerAddress.h"

#include "NotesServer.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace qx;
using Clock = std::chrono::steady_clock;
using qx::bench::median;

namespace {

int kRequests = 2000;
// Seven rounds: a round's ratio moves by ±0.1 with the machine's load, and the median of seven
// is steadier than that of three.
constexpr int kRounds = 7;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
}

Value body(int i) {
    return Value(
        Dictionary{{"title", Value("便签 " + QXQueryString::number(i))},
                   {"content", Value(R"({"version":"101","content":[{"type":0,"text":"第)" +
                                     QXQueryString::number(i) + R"(段 some text"}]})")},
                   {"theme", Value("theme1")},
                   {"privacy", Value("off")},
                   {"top", Value("off")},
                   {"top_at", Value(0)},
                   {"local_at", Value(1765555555000000LL + i)}});
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double lastCpu = 0;

// Runs count requests one after another; start(i, next) sends request i and calls next once
// its reply has been checked. Answers the seconds taken (and leaves the CPU seconds in
// lastCpu).
double sequence(const std::function<void(int, std::function<void()>)>& start, int count) {
    int done = 0;
    std::function<void()> next = [&] {
        if (++done < count) start(done, next);
    };
    auto begin = Clock::now();
    double cpuBegin = cpuSeconds();
    start(0, next);
    if (!dispatch::MainLoop::runUntil([&] { return done == count; }, std::chrono::minutes(5)))
        die("the requests did not finish: " + QXQueryString::number(done) + " done, " +
            QXQueryString::number(static_cast<std::int64_t>(QXHttpsRequest::requestsInFlight())) +
            " in flight");
    lastCpu = cpuSeconds() - cpuBegin;
    return std::chrono::duration<double>(Clock::now() - begin).count();
}

void checkReply(const Value& reply) {
    if (reply["code"].stringOr() != "OperationSuccess")
        die("refused: " + reply["code"].stringOr() + " " + reply["msg"].stringOr());
}

} // namespace

int main(int argc, char** argv) {
    // An optional count of requests per side and round (2,000 by default); "--sync-only"
    // skips the signed-layer figures and runs only the synchronisation figures;
    // "--signed-only" runs only the signed-layer figures.
    bool syncOnly = false, signedOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--sync-only")
            syncOnly = true;
        else if (std::string(argv[i]) == "--signed-only")
            signedOnly = true;
        else
            kRequests = static_cast<int>(numtext::parseInt64(argv[i]).value_or(2000));
    }
    dispatch::MainLoop::bindToCurrentThread();
    // A home of its own, removed at the end.
    std::string home = std::filesystem::temp_directory_path() / "qx-bench-sync-XXXXXX";
    if (!mkdtemp(home.data())) die("no temporary folder");
    // Removed at every exit, also when a figure gives up half-way.
    static std::string homeToRemove = home;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(homeToRemove, ignored);
    });
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    setenv(QXDeviceHeaders::kDeviceIdVariable, "bench-device", 1);

    server::NotesServer server;
    if (!server.start()) die("server: " + server.error());
    QXServerAddress::setNotesServerBaseURL(server.baseURL());
    const std::string username = "13800138000", password = "bench-pass-1";
    std::string userId = server.createAccount(username, password);
    if (userId.empty()) die("no account");
    bool signedIn = false;
    QXLoginRequestModel::loadLoginPassword(password, username, "on",
                                           [&](const Value&, bool ok) { signedIn = ok; });
    dispatch::MainLoop::runUntil([&] { return signedIn; });
    auto account = QXAccountTools::account();
    if (!signedIn || !account) die("sign-in failed");
    server.seed("common_note", userId, nlohmann::json::array({{{"note_id", "n1"}}}));
    const std::string url =
        QXQueryString::urlWithQuery(server.baseURL() + "/common_note", {{"note_id", "n1"}});
    const std::string session = account->session_id;

    // The direct side: its own manager, configured as the layer's.
    auto manager = NetHTTPSessionManager::manager();
    auto requestSerializer = NetJSONRequestSerializer::serializer();
    requestSerializer->setTimeoutInterval(20);
    manager->setRequestSerializer(requestSerializer);
    auto responseSerializer = NetJSONResponseSerializer::serializer();
    responseSerializer->acceptableContentTypes =
        std::set<std::string>{"application/json", "text/json", "text/javascript", "text/html"};
    manager->setResponseSerializer(responseSerializer);
    const std::string deviceId = QXDeviceHeaders::deviceId(),
                      deviceName = QXDeviceHeaders::deviceName();

    // A note's write leaves only with its lane's turn, as every update of the program does.
    const std::string record = QXNoteKey<QXCommonModel>("n1");
    auto ours = [&](int i, std::function<void()> next) {
        auto turn = QXOutboxSender::claim(record);
        if (!turn) die("the note's lane is taken");
        QXRecordRequest::send(
            *turn, record, QXRecordRequest::Verb::Put, url, *body(i).dictionary(),
            [next, turn = *turn](const Value& reply) {
                checkReply(reply);
                turn(true);
                next();
            },
            QXRecordRequest::OnError(
                [](const Error& e) { die("ours failed: " + e.description()); }));
    };
    auto direct = [&](int i, std::function<void()> next) {
        Value parameters = body(i);
        std::string timeStamp = QXDate::nowTimeInterVal(), once = benchNonce();
        HTTPHeaders headers;
        headers.set("SessionId", session);
        headers.set("Signature",
                    benchMd5Hex(url + session + timeStamp + once + *parameters.toJSON()));
        headers.set("Timestamp", timeStamp);
        headers.set("Nonce", once);
        headers.set("DeviceId", deviceId);
        headers.set("DeviceName", deviceName);
        headers.set("OS", "macOS");
        headers.set("UserAgent", "vorlane-macOS");
        manager->PUT(
            url, parameters, headers,
            [next](const std::shared_ptr<URLSessionTask>&, const Value& reply) {
                checkReply(reply);
                next();
            },
            [](const std::shared_ptr<URLSessionTask>&, const Error& e) {
                die("direct failed: " + e.description());
            });
    };

    if (syncOnly) kRequests = 0;
    if (kRequests > 0) {
        sequence(ours, 100); // warm both sides' connections and the server
        sequence(direct, 100);
        std::vector<double> oursTimes, directTimes, ratios, cpuRatios;
        for (int round = 0; round < kRounds; ++round) {
            double a, b, cpuA, cpuB;
            if (round % 2 == 0) {
                a = sequence(ours, kRequests);
                cpuA = lastCpu;
                b = sequence(direct, kRequests);
                cpuB = lastCpu;
            } else {
                b = sequence(direct, kRequests);
                cpuB = lastCpu;
                a = sequence(ours, kRequests);
                cpuA = lastCpu;
            }
            oursTimes.push_back(a);
            directTimes.push_back(b);
            ratios.push_back(a / b);
            cpuRatios.push_back(cpuA / cpuB);
        }
        std::printf("rate signed_update %s req/s\n",
                    numtext::formatFixed(kRequests / median(oursTimes), 0).c_str());
        std::printf("rate signed_update_direct %s req/s\n",
                    numtext::formatFixed(kRequests / median(directTimes), 0).c_str());
        std::printf("ratio signed_layer %s\n", numtext::formatFixed(median(ratios), 3).c_str());
        std::printf("ratio signed_layer_cpu %s\n",
                    numtext::formatFixed(median(cpuRatios), 3).c_str());
    }
    std::fflush(stdout);

    if (!signedOnly) runSyncFigures(server, userId, username, password, home + "/figures");

    QXHttpsRequest::resetConnections();
    manager->invalidateSessionCancelingTasks(true, false);
    server.stop();
    std::filesystem::remove_all(home);
    return 0;
}
