/*
 * Drives an animated image player by hand, one display refresh at a time, and compares the frame
 * indices it reports with the expected order. Harness joins a StubProvider, which supplies frames
 * and their durations, to a StandInLink, whose duration is the time one tick stands for, so
 * playback does not depend on a real clock. Each tick ends by waiting for the pool's fetches,
 * which makes the sequences repeatable. The remaining tests cover the pool players share, its
 * memory budget and the real display link, which needs the main loop.
 */
#include "imaging/IMDeviceHelper.h"
#include "imaging/animated/IMAnimatedImagePlayer.h"
#include "platform/dispatch/MainLoop.h"

#include <gtest/gtest.h>

#include <set>

using namespace qx::imaging;

namespace {

// Frames of one pixel each, decoded at once; frames listed in `missing` fail to decode.
class StubProvider : public IMAnimatedImageProvider {
public:
    StubProvider(std::uint64_t count, double duration, std::uint64_t loops = 0)
        : durations(count, duration), loops(loops) {}
    const qx::Data* animatedImageData() const override { return nullptr; }
    std::uint64_t animatedImageFrameCount() const override { return durations.size(); }
    std::uint64_t animatedImageLoopCount() const override { return loops; }
    IMImagePtr animatedImageFrameAtIndex(std::uint64_t index) override {
        if (missing.count(index)) return nullptr;
        return std::make_shared<IMImage>(1, 1, qx::Data{std::uint8_t(index), 0, 0, 255});
    }
    double animatedImageDurationAtIndex(std::uint64_t index) override { return durations[index]; }
    std::vector<double> durations;
    std::uint64_t loops;
    std::set<std::uint64_t> missing;
};

// A tick source of a chosen duration, ticked by hand.
class StandInLink : public IMDisplayLink {
public:
    // Has no target to call: Harness passes the link to the player's refresh method itself.
    explicit StandInLink(double d) : IMDisplayLink(nullptr), d(d) {}
    double duration() const override { return d; }
    double d;
};

// Its handlers capture this object's address, so a Harness has to stay where it was constructed
// and must not be copied.
struct Harness {
    std::shared_ptr<StubProvider> provider;
    std::shared_ptr<IMAnimatedImagePlayer> player;
    std::shared_ptr<StandInLink> link;
    std::vector<std::uint64_t> shown, loops;

    Harness(std::uint64_t frames, double frameDuration, double tick, std::uint64_t mode = 0,
            std::uint64_t loopCount = 0)
        : provider(std::make_shared<StubProvider>(frames, frameDuration, loopCount)),
          player(IMAnimatedImagePlayer::playerWithProvider(provider)),
          link(std::make_shared<StandInLink>(tick)) {
        // Set before playback starts because the mode decides the first frame: with four frames,
        // mode 1 begins at 3.
        player->playbackMode = mode;
        player->setDisplayLink(link);
        player->animationFrameHandler = [this](std::uint64_t i, const IMImagePtr&) {
            shown.push_back(i);
        };
        player->animationLoopHandler = [this](std::uint64_t n) { loops.push_back(n); };
        player->startPlaying();
        // The starting frame is recorded by hand, so that shown begins with it; the handler adds
        // the frames that follow.
        shown.push_back(player->currentFrameIndex);
    }
    void tick(int times = 1) {
        for (int k = 0; k < times; ++k) {
            player->displayDidRefresh(*link);
            // Frames are fetched on a queue; waiting here means that a fetch begun in this tick is
            // over before the next one.
            player->framePool()->fetchQueue()->waitUntilAllOperationsAreFinished();
        }
    }
};

TEST(PlayerTest, OneFrameGivesNoPlayer) {
    EXPECT_FALSE(IMAnimatedImagePlayer::playerWithProvider(std::make_shared<StubProvider>(1, 0.1)));
}

// Modes 0 and 1 run forwards and backwards and wrap around. Modes 2 and 3 turn at each end without
// showing the end frame twice, as in 2, 3, 2.
TEST(PlayerTest, IndexSequencesOfTheFourModes) {
    struct Case {
        std::uint64_t mode;
        std::vector<std::uint64_t> expected;
    } cases[] = {
        {0, {0, 1, 2, 3, 0, 1}},
        {1, {3, 2, 1, 0, 3, 2}},
        {2, {0, 1, 2, 3, 2, 1, 0, 1}},
        {3, {3, 2, 1, 0, 1, 2, 3, 2}},
    };
    for (const auto& c : cases) {
        Harness h(4, 0.1, 0.1, c.mode);
        h.tick(int(c.expected.size()));
        // Checked before the resize, which cuts surplus frames but would fill a short sequence up
        // with zeros.
        ASSERT_GE(h.shown.size(), c.expected.size()) << c.mode;
        h.shown.resize(c.expected.size());
        EXPECT_EQ(h.shown, c.expected) << "mode " << c.mode;
    }
}

TEST(PlayerTest, RateTwoHalvesFrameTimeAndShortFramesStillShow) {
    // Frames of 0.1 s under a 0.05 s refresh: a new frame every second tick, at rate 2 every
    // tick.
    Harness slow(3, 0.1, 0.05);
    slow.tick(6);
    EXPECT_EQ(slow.shown, (std::vector<std::uint64_t>{0, 1, 2}));
    Harness fast(3, 0.1, 0.05);
    fast.player->playbackRate = 2;
    fast.tick(6);
    EXPECT_EQ(fast.shown, (std::vector<std::uint64_t>{0, 1, 2, 0, 1, 2}));
    // Frames of 1 ms under a 100 ms refresh: one frame per tick, none skipped.
    Harness shortFrames(4, 0.001, 0.1);
    shortFrames.tick(6);
    EXPECT_EQ(shortFrames.shown, (std::vector<std::uint64_t>{0, 1, 2, 3, 0, 1}));
}

// The last argument is the provider's loop count. Ten ticks are more than two loops of two frames
// need, so a third loop would show in the list.
TEST(PlayerTest, LoopLimitStopsAfterTheSecondLoop) {
    Harness h(2, 0.1, 0.1, 0, 2);
    h.tick(10);
    EXPECT_EQ(h.loops, (std::vector<std::uint64_t>{1, 2}));
    EXPECT_FALSE(h.player->isPlaying());
    EXPECT_EQ(h.player->currentFrameIndex, 0u) << "stopped and reset";
}

// A rate of 0 does not stop the player when it is set; the next tick does, and returns it to frame
// 0.
TEST(PlayerTest, RateZeroStopsAtTheNextTick) {
    Harness h(3, 0.1, 0.1);
    h.tick(2);
    h.player->playbackRate = 0;
    h.tick();
    EXPECT_FALSE(h.player->isPlaying());
    EXPECT_EQ(h.player->currentFrameIndex, 0u);
}

TEST(PlayerTest, ABufferMissHoldsTheFrame) {
    Harness h(4, 0.1, 0.1);
    h.provider->missing = {2};
    h.tick(6);
    // The missing frame is neither skipped nor reported: frame 1 stays up and playback waits at 2.
    EXPECT_EQ(h.shown, (std::vector<std::uint64_t>{0, 1}));
    EXPECT_TRUE(h.player->bufferMiss());
    h.provider->missing.clear();
    // Two ticks leave time for one to fetch the frame and the next to show it.
    h.tick(2);
    EXPECT_EQ(h.shown.back(), 2u) << "shown once it arrives";
}

// The pool is found by the provider's address and lasts as long as a player uses it: it outlives
// the first player and goes with the second.
TEST(PlayerTest, PlayersOfOneProviderShareOnePool) {
    auto provider = std::make_shared<StubProvider>(3, 0.1);
    auto a = IMAnimatedImagePlayer::playerWithProvider(provider);
    auto b = IMAnimatedImagePlayer::playerWithProvider(provider);
    EXPECT_EQ(a->framePool(), b->framePool());
    EXPECT_EQ(a->framePool()->registerCount, 2u);
    a.reset();
    EXPECT_TRUE(IMImageFramePool::poolForProvider(provider.get()));
    b.reset();
    EXPECT_FALSE(IMImageFramePool::poolForProvider(provider.get()));
}

TEST(PlayerTest, BudgetFromInjectedMemoryFigures) {
    constexpr std::uint64_t GiB = 1ull << 30;
    IMDeviceHelper::setMemoryFigures([] { return 16 * GiB; }, [] { return 2 * GiB; });
    auto player = IMAnimatedImagePlayer::playerWithProvider(std::make_shared<StubProvider>(3, 0.1));
    // A frame of 1 MiB: 60 % of 2 GiB (1.2 GiB) is below 20 % of 16 GiB.
    auto frame = std::make_shared<IMImage>(512, 512, qx::Data(512 * 512 * 4));
    // The frame takes 512 x 512 x 4 bytes, exactly 1 MiB. The smaller budget of 1.2 GiB holds
    // 1228.8 such frames, cut to 1228; a fifth of the total would be 3.2 GiB.
    player->calculateMaxBufferCountWithFrame(frame);
    EXPECT_EQ(player->framePool()->maxBufferCount,
              std::uint64_t(double(2 * GiB) * 0.6 / (1 << 20)));
    // The figures are shared by the whole process, so they are taken back for the tests that
    // follow.
    IMDeviceHelper::setMemoryFigures(nullptr, nullptr);
}

TEST(DisplayLinkTest, TicksOnTheMainQueueWhileRunningWithAMode) {
    qx::dispatch::MainLoop::bindToCurrentThread();
    // A plain int is enough, since ticks arrive on the thread that runs the main loop here.
    int ticks = 0;
    auto link = IMDisplayLink::displayLinkWithTarget([&](IMDisplayLink&) { ++ticks; });
    link->start();
    // Started but without a mode, the link must stay silent, so this wait is expected to run its
    // full 100 ms.
    EXPECT_FALSE(
        qx::dispatch::MainLoop::runUntil([&] { return ticks > 0; }, std::chrono::milliseconds(100)))
        << "no run-loop mode: nothing is delivered";
    link->addToRunLoop("NSRunLoopCommonModes");
    EXPECT_TRUE(
        qx::dispatch::MainLoop::runUntil([&] { return ticks >= 3; }, std::chrono::seconds(5)));
    // Stopped while ticks is still in scope, as the target refers to it.
    link->stop();
    EXPECT_FALSE(link->isRunning());
}

TEST(DisplayLinkTest, DurationIsAlwaysPositive) {
    EXPECT_DOUBLE_EQ(IMDisplayLink::durationForRefreshPeriod(1, 60, 1), 1.0 / 60);
    // A zero in the second or third argument must neither divide by zero nor give a zero duration;
    // both yield a sixtieth of a second.
    EXPECT_DOUBLE_EQ(IMDisplayLink::durationForRefreshPeriod(1, 0, 1), 1.0 / 60);
    EXPECT_DOUBLE_EQ(IMDisplayLink::durationForRefreshPeriod(1, 60, 0), 1.0 / 60);
    EXPECT_GT(IMDisplayLink::displayLinkWithTarget(nullptr)->duration(), 0);
}

} // namespace
