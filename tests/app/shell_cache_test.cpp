// Clearing the audio cache while the windows stay live: the folder is set aside at once, removed on
// the work pool, and the answer comes only when all is gone. The removal is held at a gate the test
// opens, so that it sees the application mid-clearing however fast the disk.
#include <gtest/gtest.h>

#include <QAction>
#include <QThread>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "BrindleKit/WorkPool.hpp"
#include "Corvane/AudioCache.hpp"
#include "shell_support.hpp"
#include "support/slow_file.hpp"

namespace corvane {
namespace {

using shelltest::Shell;
using shelltest::spin_until;
using testing_support::loopKeepsTurning;
namespace fs = std::filesystem;

void writeBytes(const fs::path& path, std::size_t size) {
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

// Holds every removal until `release()`; counts them and notes whether one ran on the GUI thread.
class Gate {
  public:
    ~Gate() { release(); }

    void release() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            open_ = true;
        }
        wake_.notify_all();
    }

    CacheClearer::Removal removal() {
        return [this](const QString& aside, const std::atomic<bool>& stop) {
            ++removals;
            if (QThread::currentThread() == QCoreApplication::instance()->thread()) onGuiThread = true;
            {
                std::unique_lock<std::mutex> hold(lock_);
                // Opens by itself after a while, so that a fault fails the test instead of hanging it.
                wake_.wait_for(hold, std::chrono::seconds(20), [this] { return open_; });
            }
            return removeCache(aside, stop);
        };
    }

    std::atomic<int> removals{0};
    std::atomic<bool> onGuiThread{false};

  private:
    std::mutex lock_;
    std::condition_variable wake_;
    bool open_ = false;
};

class ClearingCache : public ::testing::Test {
  protected:
    void SetUp() override {
        oldCache_ = qgetenv("CORVANE_AUDIO_CACHE");
        qputenv("CORVANE_AUDIO_CACHE", QByteArray::fromStdString(cache_.string()));
        fs::create_directories(cache_ / "sub");
        for (const char* name : {"a.f32", "b.f32", "c.lvl"}) writeBytes(cache_ / name, 1000000);
        writeBytes(cache_ / "sub" / "d.f32", 1000);
    }

    void TearDown() override {
        gate_.release();
        brindlekit::workPool()->waitForDone();
        if (oldCache_.isNull())
            qunsetenv("CORVANE_AUDIO_CACHE");
        else
            qputenv("CORVANE_AUDIO_CACHE", oldCache_);
    }

    // The folders set aside beside the cache that are still there.
    int asideFolders() const {
        int count = 0;
        for (const auto& entry : fs::directory_iterator(cache_.parent_path()))
            if (entry.path().filename().string().rfind("audio.cleared-", 0) == 0) ++count;
        return count;
    }

    static QString answer(std::int64_t freed) {
        const CacheClearing clearing{freed, freed, false};
        return cacheClearedTitle(clearing) + QLatin1Char('|') + cacheClearedText(clearing);
    }

    Shell shell_;
    Gate gate_;
    fs::path cache_ = fs::path(shell_.path("Corvane")) / "audio";
    QByteArray oldCache_;
};

// From the menu: the cache is gone from where engines look at once, the window keeps turning while
// the removal waits, a sync's new entry survives the clearing, and the answer follows the removal.
TEST_F(ClearingCache, TheWindowStaysLiveAndTheAnswerComesOnceAllIsGone) {
    shell_.manager->cacheClearer().setRemoval(gate_.removal());
    MainWindow* window = shell_.manager->openWindow(std::nullopt);
    QAction* item = window->findChild<QAction*>(QStringLiteral("clearCacheAction"));
    ASSERT_NE(item, nullptr);
    item->trigger();
    EXPECT_FALSE(fs::exists(cache_)) << "an engine started now finds no half-removed cache";
    EXPECT_EQ(asideFolders(), 1);
    EXPECT_TRUE(loopKeepsTurning());
    EXPECT_TRUE(shell_.messages.empty()) << "no answer before the removal has run";
    EXPECT_FALSE(item->isEnabled());

    // What an engine writes meanwhile goes into a new folder, which the clearing leaves alone.
    fs::create_directories(cache_);
    writeBytes(cache_ / "new.f32", 1000);
    gate_.release();
    ASSERT_TRUE(spin_until([&] { return !shell_.messages.empty(); }));
    EXPECT_EQ(shell_.messages, std::vector<QString>{answer(3000000)});
    EXPECT_FALSE(gate_.onGuiThread);
    EXPECT_EQ(asideFolders(), 0);
    EXPECT_TRUE(fs::exists(cache_ / "new.f32"));
    EXPECT_TRUE(item->isEnabled());
}

// A request while one runs starts nothing (a window opened meanwhile shows the item off too); one
// after it clears what was filled since.
TEST_F(ClearingCache, OneClearingAtATime) {
    shell_.manager->cacheClearer().setRemoval(gate_.removal());
    MainWindow* first = shell_.manager->openWindow(std::nullopt);
    shell_.manager->clearAudioCache(first);
    fs::create_directories(cache_);
    writeBytes(cache_ / "new.f32", 1000);
    MainWindow* second = shell_.manager->openWindow(std::nullopt);
    EXPECT_FALSE(second->findChild<QAction*>(QStringLiteral("clearCacheAction"))->isEnabled());
    shell_.manager->clearAudioCache(second);
    EXPECT_TRUE(loopKeepsTurning());
    EXPECT_EQ(gate_.removals, 1);
    EXPECT_TRUE(fs::exists(cache_ / "new.f32")) << "the second request set nothing aside";
    EXPECT_EQ(asideFolders(), 1);

    gate_.release();
    ASSERT_TRUE(spin_until([&] { return !shell_.messages.empty(); }));
    EXPECT_TRUE(loopKeepsTurning());
    EXPECT_EQ(shell_.messages, std::vector<QString>{answer(3000000)}) << "one answer, for the first";

    shell_.manager->clearAudioCache(second);
    ASSERT_TRUE(spin_until([&] { return shell_.messages.size() == 2; }));
    EXPECT_EQ(gate_.removals, 2);
    EXPECT_EQ(shell_.messages[1], answer(1000));
    EXPECT_FALSE(fs::exists(cache_));
}

// The application ends mid-clearing: the removal stops between two entries and nothing answers;
// the engines' folder is already clear, and the next clearing removes what was left aside.
TEST_F(ClearingCache, QuittingStopsItAndTheNextClearingFinishesIt) {
    bool answered = false;
    auto clearer = std::make_unique<CacheClearer>();
    clearer->setRemoval(gate_.removal());
    ASSERT_TRUE(clearer->clear(QString::fromStdString(cache_.string()),
                               [&](const CacheClearing&) { answered = true; }));
    EXPECT_TRUE(clearer->isClearing());
    clearer.reset();
    gate_.release();
    brindlekit::workPool()->waitForDone();
    EXPECT_FALSE(spin_until([&] { return answered; }, std::chrono::milliseconds(100)));
    EXPECT_FALSE(fs::exists(cache_));
    EXPECT_EQ(asideFolders(), 1) << "stopped before it had removed everything";

    CacheClearer next;
    std::optional<CacheClearing> result;
    ASSERT_TRUE(next.clear(QString::fromStdString(cache_.string()),
                           [&](const CacheClearing& clearing) { result = clearing; }));
    ASSERT_TRUE(spin_until([&] { return result.has_value(); }));
    EXPECT_EQ(result->found, 0) << "no cache folder: what was left aside is not counted again";
    EXPECT_FALSE(result->failed);
    EXPECT_EQ(asideFolders(), 0);
}

}  // namespace
}  // namespace corvane
