/*
 * Shared steps of the benchmark's figures: failing, reporting, comparing rounds and bringing an
 * account's data down. The sign-in is asynchronous and only queues its follow-up, while the
 * download helper chains on it and pumps the Qt loop until the chain ends. Failures end the
 * process, so callers have no error to handle.
 */
#include "ShellBenchContext.h"

#include "BenchHome.h"
#include "ProcessSettle.h"

#include "platform/foundation/NumberText.h"
#include "sync/QXLoginRequestModel.h"
#include "sync/QXRequestModel.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

void benchFail(const std::string& what) {
    std::fprintf(stderr, "bench_shell: %s\n", what.c_str());
    // A normal exit runs the handler registered in main, which removes the temporary folder.
    std::exit(1);
}

void reportRound(const ShellBenchContext& context, const char* figure, const char* side,
                 double seconds) {
    if (context.verbose)
        std::fprintf(stderr, "round %s %s %s ms\n", figure, side,
                     qx::numtext::formatFixed(seconds * 1000, 2).c_str());
}

// Ours 2, 9, 4 against 1, 3, 4 gives ratios 2, 3, 1 and median 2, where the medians alone give 4 /
// 3.
double medianOfRoundRatios(const std::vector<double>& ours, const std::vector<double>& baseline) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < ours.size() && i < baseline.size(); ++i)
        ratios.push_back(ours[i] / baseline[i]);
    return qx::bench::median(ratios);
}

void sendPasswordSignIn(const ShellBenchContext& context, std::function<void()> signedIn) {
    // Shared by both callbacks: once the first has run, a call of the second does nothing.
    auto succeeded = std::make_shared<bool>(false);
    QXLoginRequestModel::loadLoginPassword(
        context.password, context.username, "off",
        [succeeded, signedIn = std::move(signedIn)](const qx::Value&, bool) {
            *succeeded = true;
            signedIn();
        },
        [succeeded] {
            if (!*succeeded) benchFail("the password sign-in was refused or failed");
        });
}

void signInAndDownload(const ShellBenchContext& context) {
    // The callbacks hold these by reference, which works because this frame stays until done is
    // set or the process exits.
    bool done = false, ok = false;
    sendPasswordSignIn(context, [&] {
        QXRequestModel::loadAllNoteProgressBlock([](float) {},
                                                 [&](bool downloaded) {
                                                     ok = downloaded;
                                                     done = true;
                                                 });
    });
    if (!shellbench::pumpUntil([&] { return done; })) benchFail("the full download did not end");
    if (!ok) benchFail("the full download failed");
}
