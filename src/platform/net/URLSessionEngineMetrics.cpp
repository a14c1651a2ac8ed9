// A task's timings, read from its easy handle when it completes.
#include "platform/net/URLSessionTransfer.h"

namespace qx {

std::shared_ptr<URLSessionTaskMetrics> URLSessionEngine::collectMetrics(Transfer& t) {
    auto metrics = std::make_shared<URLSessionTaskMetrics>();
    auto seconds = [&t](CURLINFO info) {
        curl_off_t us = 0;
        if (curl_easy_getinfo(t.easy, info, &us) != CURLE_OK || us < 0) return 0.0;
        return static_cast<double>(us) / 1e6;
    };
    metrics->totalTime = seconds(CURLINFO_TOTAL_TIME_T);
    metrics->nameLookupTime = seconds(CURLINFO_NAMELOOKUP_TIME_T);
    metrics->connectTime = seconds(CURLINFO_CONNECT_TIME_T);
    metrics->appConnectTime = seconds(CURLINFO_APPCONNECT_TIME_T);
    metrics->preTransferTime = seconds(CURLINFO_PRETRANSFER_TIME_T);
    metrics->startTransferTime = seconds(CURLINFO_STARTTRANSFER_TIME_T);
    // Redirects are followed here, one transfer per hop, not by curl.
    metrics->redirectCount = t.redirects;
    metrics->taskIntervalStart = t.startDate;
    metrics->taskIntervalDuration =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t.startTime).count();
    return metrics;
}

} // namespace qx
