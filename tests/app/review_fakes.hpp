#pragma once
// A document and a player for the review views' tests: plain fields the test sets, and a record of
// what the views asked of them.

#include <QApplication>
#include <QString>
#include <map>
#include <utility>
#include <vector>

#include "Corvane/ReviewSources.hpp"
#include "Corvane/Theme.hpp"

namespace corvane::testing {

// The look the application runs with: Inter registered, Fusion and the dark palette.
inline void useApplicationLook() {
    static const bool done = [] {
        Brand::registerFonts(Brand::fontFolders(QCoreApplication::applicationDirPath()));
        Theme::apply(*qobject_cast<QApplication*>(QCoreApplication::instance()));
        return true;
    }();
    (void)done;
}

class FakeDocument : public ReviewDocument {
  public:
    std::optional<brindlekit::Inspection> inspection_;
    std::optional<brindlekit::SyncResult> result_;
    std::optional<brindlekit::CheckResult> check_;
    std::map<QString, int> nudges_;
    std::vector<brindlekit::Notice> notices_;
    std::map<QString, std::vector<float>> peaks_;
    double fps_ = 25;
    int checks = 0;

    const brindlekit::Inspection* inspection() const override {
        return inspection_ ? &*inspection_ : nullptr;
    }
    const brindlekit::SyncResult* result() const override { return result_ ? &*result_ : nullptr; }
    // The tests' results already hold their clips where the nudges put them.
    std::optional<brindlekit::SyncResult> adjustedResult() const override { return result_; }
    const brindlekit::CheckResult* check() const override { return check_ ? &*check_ : nullptr; }
    std::optional<int> nudgeOf(const QString& file) const override {
        const auto it = nudges_.find(file);
        return it == nudges_.end() ? std::nullopt : std::optional<int>(it->second);
    }
    const std::vector<brindlekit::Notice>& notices() const override { return notices_; }
    const std::vector<float>* peaks(const QString& file) const override {
        const auto it = peaks_.find(file);
        return it == peaks_.end() ? nullptr : &it->second;
    }
    double fps() const override { return fps_; }
    void nudge(const QString& file, int frames) override {
        if ((nudges_[file] += frames) == 0) nudges_.erase(file);
        emit changed();
    }
    void runCheck() override { ++checks; }

    void announce() { emit changed(); }
};

class FakePlayer : public ReviewPlayer {
  public:
    bool playing = false;
    double now = 0;
    bool loading = false;
    int toggles = 0;
    std::vector<double> seeks;
    std::vector<std::vector<brindlekit::PlaybackSegment>> loads;
    std::vector<FileNames> mixes;  // what setAudible was given, in order

    bool isPlaying() const override { return playing; }
    double time() const override { return now; }
    bool isLoading() const override { return loading; }
    void toggle() override {
        ++toggles;
        playing = !playing;
        emit stateChanged();
    }
    void seek(double seconds) override {
        seeks.push_back(seconds);
        now = std::max(seconds, 0.0);
        emit timeChanged();
    }
    FileNames loadedAudible;  // what the last load was given to hear
    void load(const std::vector<brindlekit::PlaybackSegment>& segments, const FileNames& audible) override {
        loads.push_back(segments);
        loadedAudible = audible;
    }
    void setAudible(const FileNames& audible) override { mixes.push_back(audible); }

    void moveTo(double seconds) {
        now = seconds;
        emit timeChanged();
    }
};

}  // namespace corvane::testing
