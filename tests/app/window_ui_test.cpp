// The window's interface state: its starting values, its change signals and windows' independence.
#include <gtest/gtest.h>

#include <QMetaMethod>
#include <QSignalSpy>

#include "Corvane/WindowUI.hpp"

namespace corvane {
namespace {

// Counts every signal the object emits.
class AllSignals : public QObject {
  public:
    // Only signals emitted after construction are counted, so the spies must be in place before
    // the writes under test.
    explicit AllSignals(QObject& watched) {
        const QMetaObject* meta = watched.metaObject();
        // Starting at methodOffset() leaves out signals inherited from base classes, such as
        // QObject's destroyed(). The "2" put before each signature is the prefix the SIGNAL()
        // macro adds, which the string form of QSignalSpy expects.
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i)
            if (meta->method(i).methodType() == QMetaMethod::Signal)
                spies.push_back(std::make_unique<QSignalSpy>(
                    &watched, ("2" + meta->method(i).methodSignature()).constData()));
    }
    int total() const {
        int n = 0;
        for (const auto& s : spies) n += static_cast<int>(s->count());
        return n;
    }
    // Held by pointer because a QSignalSpy can be neither copied nor moved.
    std::vector<std::unique_ptr<QSignalSpy>> spies;
};

TEST(WindowUI, ANewWindowFitsTheTimelineAndShowsNothing) {
    WindowUI ui;
    EXPECT_FALSE(ui.scale().has_value());
    EXPECT_EQ(ui.visibleWidth(), 1000);
    EXPECT_FALSE(ui.hover().has_value());
    EXPECT_FALSE(ui.selected().has_value());
    EXPECT_TRUE(ui.muted().isEmpty());
    EXPECT_TRUE(ui.soloed().isEmpty());
    EXPECT_EQ(ui.videoScroll(), 0);
    EXPECT_EQ(ui.soundScroll(), 0);
    EXPECT_FALSE(ui.showOptions() || ui.showRecents() || ui.showHelp() || ui.showWelcome() ||
                 ui.showNotices() || ui.showLeftOut() || ui.showAbout());
    EXPECT_FALSE(ui.alert().has_value());
    EXPECT_FALSE(ui.savedDiagnostics().has_value());
    EXPECT_FALSE(ui.syncRan);
}

TEST(WindowUI, AChangeIsAnnouncedAfterItIsStoredAndOnlyOnce) {
    WindowUI ui;
    std::optional<QString> seen;
    // The slot reads the value back through the getter, so `seen` matches below only if the setter
    // stores before it emits.
    QObject::connect(&ui, &WindowUI::selectedChanged, [&] { seen = ui.selected(); });
    QSignalSpy spy(&ui, &WindowUI::selectedChanged);
    ui.setSelected(QString("cam_a_001.mov"));
    // Setting an equal value must not emit, so the count stays at 1; clearing it later is a change
    // and makes it 2.
    ui.setSelected(QString("cam_a_001.mov"));
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(seen, QString("cam_a_001.mov"));
    ui.setSelected(std::nullopt);
    EXPECT_EQ(spy.count(), 2);
}

TEST(WindowUI, WritingSyncRanAnnouncesNothing) {
    WindowUI ui;
    AllSignals all(ui);
    // With no spies the zero total below would pass without testing anything.
    ASSERT_GE(all.spies.size(), 17u);
    ui.syncRan = true;
    ui.syncRan = false;
    EXPECT_EQ(all.total(), 0);
    // Shows that the spies do hear a change, and that this setter emits exactly one signal.
    ui.setShowLeftOut(true);
    EXPECT_EQ(all.total(), 1);
}

TEST(WindowUI, TwoWindowsKeepTheirOwnState) {
    // Both windows are alive together, so state shared between them would show in `b` after the
    // writes to `a`.
    WindowUI a, b;
    a.setMuted({"cam:A"});
    a.setScale(brindlekit::TimelineScale(0.5, 10));
    a.setSelected(QString("zoom_02.wav"));
    a.setSoundScroll(64);
    EXPECT_TRUE(b.muted().isEmpty());
    EXPECT_FALSE(b.scale().has_value());
    EXPECT_FALSE(b.selected().has_value());
    EXPECT_EQ(b.soundScroll(), 0);
}

}  // namespace
}  // namespace corvane
