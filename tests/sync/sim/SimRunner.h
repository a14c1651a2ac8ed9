#pragma once
#include "SimActions.h"
#include "SimHolding.h"
#include "SimRun.h"

#include "NotesServer.h"

#include <chrono>
#include <memory>
#include <string>

namespace qx::sim {

// One seeded run (runSimulation): the server, the two clients, the actions and the model.
// SimRun.cpp holds the run and its plain steps, SimRunHold.cpp the steps that hold a request's
// reply while more happens, SimRunRefresh.cpp the refreshes with their faults.
class SimRunner {
public:
    explicit SimRunner(const SimOptions& options)
        : options_(options), random_(options.seed), actions_(random_) {}

    SimOutcome go();

private:
    // Held replies wait for the run to release them; this only bounds a run that forgets one.
    static constexpr auto kHoldLimit = std::chrono::seconds(60);
    // How long a request armed to be held may take to reach the server. A request that does
    // not leave at once waits for something (an item for its note's create) and is not held.
    static constexpr auto kHoldArrival = std::chrono::milliseconds(1500);
    // A step's roll (of 100) from which it plays a scene instead of one action.
    static constexpr std::uint64_t kSceneRoll = 93;

    SimClient& client(int which) { return *clients_[which]; }
    SimClientState stateOf(int which) { return clientState(client(which).databaseFile(), userId_); }
    // The next random action of the client, chosen among the records it holds now.
    SimAction choose(int who);
    // A reply held at the server after it committed, until the run releases it.
    static qx::server::PathFault heldReply();
    const std::string& name(int which) { return clients_[which]->name(); }
    void step(int number);
    void dump(int number);
    void act(int number, int who);
    // Runs the action on the client and records it (`async`: started, not waited for).
    SimReply run(int who, SimAction& action, bool async, int number, const std::string& label,
                 const std::string& fault);
    void hold(int number, int who, SimAction action);
    // A second save of the held record, then the first text typed again (`typedBack`).
    void saveAgain(int number, int who, const SimAction& first);
    void releaseHeld(int number);
    // After the held replies went out: each client settles, or one is killed first.
    void afterRelease(int number, int who, int other);
    // The scenes (SimRunScenes.cpp): a short sequence of actions on one record built to meet a
    // fault at one chosen request.
    void scene(int number, int who);
    void sceneToggle(int number, int who);
    void sceneMoveBack(int number, int who);
    void sceneDuringSave(int number, int who);
    void sceneManySaves(int number, int who);
    void sceneReadWhileHeld(int number, int who);
    void sceneRefusal(int number, int who);
    void sceneRefusedThenOther(int number, int who);
    void sceneTickWhileEdit(int number, int who);
    // The id the client's database holds for the note, item or folder key ("" for none).
    std::string idOf(int who, const std::string& key);
    // Runs `action` started and not waited for, its request meeting the fault `kind` (0 reply
    // held, 1 reply lost after the server committed, 2 the client killed with it held), armed
    // for the first request carrying `carrying`; answers whether a held request arrived.
    bool runFaulted(int number, int who, SimAction& action, const std::string& label, int kind,
                    const std::string& carrying);
    // Ends what runFaulted started, once the actions queued behind it were made.
    void endFaulted(int number, int who, int kind, bool arrived, const std::string& carrying);
    void refresh(int number, int who);
    // A refresh whose pull is held at the server while the other client acts.
    void refreshHeld(int number, int who, const std::string& path);
    void noteRefresh(int number, int who, const SimReply& reply, const std::string& words,
                     int pushSeq, int pullSeq);
    void restart(int number, int who, const std::string& why);
    void idle(int who);
    void settle();
    // Arms a fault for the first request carrying `text`; answers its trace words.
    std::string arm(SimAction& action, const std::string& text, bool lastsOneStep);
    void note(const std::string& line) { outcome_.trace.push_back(line); }
    void stuck(const std::string& who, const SimReply& reply, const std::string& what) {
        if (reply.end == "lost" || (reply.end == "failed" && what == "idle"))
            outcome_.problems.push_back("stuck: client " + who + " gave no answer to " + what);
    }
    int heldNow() const { return static_cast<int>(server_->heldRequests().size()); }

    SimOptions options_;
    SimRandom random_;
    SimActions actions_;
    SimModel model_;
    SimOutcome outcome_;
    std::unique_ptr<qx::server::NotesServer> server_;
    std::unique_ptr<SimClient> clients_[2];
    std::string userId_;
};

// The lines of a reply that tell what happened, joined for the trace.
std::string joined(const SimReply& reply);

} // namespace qx::sim
