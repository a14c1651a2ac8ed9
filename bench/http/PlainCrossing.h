#pragma once
// The plain libcurl loop moved behind the same two thread crossings our session manager has:
// the calling thread hands each request to a transfer thread (a queue and a multi-handle
// wake-up), and the transfer thread hands each parsed response back (a queue and a semaphore
// the caller sleeps on). Nothing else of ours is in it, so our figures against this one show
// what our own code costs, and this one against the plain loop what the crossings cost on the
// machine at hand.
#include <curl/curl.h>

#include <memory>
#include <string>

class PlainCrossing {
public:
    PlainCrossing(const std::string& url, curl_slist* headers, int connections);
    ~PlainCrossing();
    PlainCrossing(const PlainCrossing&) = delete;
    PlainCrossing& operator=(const PlainCrossing&) = delete;

    // `requests` requests with `window` in flight at a time; wall-clock seconds.
    double run(int requests, int window);

private:
    struct State;
    std::unique_ptr<State> state_;
};
