// A document driven by the scripted stand-in engine: each engine start plays the next numbered
// script and logs its arguments (tests/support/standin_engine.cpp, sequence mode).
#pragma once

#include <gtest/gtest.h>

#include <QFile>
#include <QObject>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "BrindleKit/SyncDocument.hpp"
#include "support/qt_loop.hpp"
#include "support/temp_folder.hpp"

namespace brindlekit {

// Readable phases in test failures.
inline void PrintTo(const DocState& state, std::ostream* os) {
    // The kind's numeric value is the index, so the order here must follow the enumeration behind
    // `kind()`. A kind added there needs its name added here, or the lookup runs past the seven
    // entries.
    static const char* const names[] = {"syncing", "synced",   "failed",  "empty",
                                        "opened",  "aligning", "checking"};
    *os << names[static_cast<int>(state.kind())];
    // Of all the states only three print details. Syncing "A.mov" as 1 of 2 gives `syncing(A.mov,
    // 1/2)`; a syncing state without a file shows "-" in its place.
    if (const auto* s = state.get<DocState::syncing>())
        *os << "(" << s->file.value_or(QStringLiteral("-")).toStdString() << ", " << s->index << "/"
            << s->total << ")";
    if (const auto* s = state.get<DocState::synced>()) *os << "(" << s->elapsed << ")";
    if (const auto* s = state.get<DocState::failed>()) *os << "(" << s->message.text().toStdString() << ")";
}

}  // namespace brindlekit

namespace doctest {

using brindlekit::DocState;
using brindlekit::SyncDocument;

inline QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// --- event lines as the engine writes them ---

struct FileSpec {
    // Not explicit, and with defaults after the name, so a braced list states only what differs:
    // `{"REF.wav"}` is an online audio file and `{"A.mov", true, "video"}` an online video.
    FileSpec(std::string name, bool online = true, std::string kind = "audio", std::string path = {})
        : name(std::move(name)), online(online), kind(std::move(kind)), path(std::move(path)) {}
    std::string name;
    bool online;
    std::string kind;
    std::string path;  // "/media/<name>" when empty
};

// The strings are pasted in without JSON escaping, so a name or path holding a quote or a
// backslash would break the line. Each file gets the same single piece: track A1, start 10.0,
// length 20.0.
inline std::string fileJson(const FileSpec& f) {
    const std::string path = f.path.empty() ? "/media/" + f.name : f.path;
    return R"({"name": ")" + f.name + R"(", "path": ")" + path + R"(", "kind": ")" + f.kind +
           R"(", "device": "", "online": )" + (f.online ? "true" : "false") +
           R"(, "duration": 30.0, "pieces": [{"track": "A1", "kind": "audio", "start": 10.0, "length": 20.0, "source": 0.0}]})";
}

inline std::string inspectedLine(const std::vector<FileSpec>& files, const std::string& reference = "REF.wav",
                                 const std::string& fps = "25/1") {
    std::string list;
    // The separator goes in front of each file but the first, which is recognised by the list
    // still being empty. No files at all gives a valid `[]`.
    for (const auto& f : files) list += (list.empty() ? "" : ", ") + fileJson(f);
    return R"(out {"event": "inspected", "aaf": "/x.aaf", "editor": "DaVinci Resolve", "timeline": "T", "fps": ")" +
           fps + R"(", "duration": 60.0, "files": [)" + list + R"(], "reference": ")" + reference + R"("})";
}

// The names match the default reference of `inspectedLine` and the clips in `resultLine` and
// `checkedLine`, so these lines together describe one show. Renaming a file here means renaming it
// there.
inline const std::vector<FileSpec> ONLINE = {{"REF.wav"}, {"A.mov", true, "video"}};

// A result with the reference and one placed clip "A.mov"; `groups` is a JSON list or "".
inline std::string resultLine(const std::string& groups = "") {
    // With `groups` empty the key is left out altogether, which is not the same as passing "[]":
    // that prints a "groups" key with an empty list.
    return R"(out {"event": "result", "reference": "REF.wav", "clips": [)"
           R"({"name": "REF.wav", "group": 0, "status": "reference", "moved_frames": 0.0, "confidence": null, )"
           R"("drift_ppm": 0.0, "drift_cuts": 0, "anchor": null, "layer": 0, "pieces": []}, )"
           R"({"name": "A.mov", "group": 0, "status": "synced", "moved_frames": 12.5, "confidence": 40.0, )"
           R"("drift_ppm": 1.0, "drift_cuts": 0, "anchor": "REF.wav", "layer": 1, )"
           R"("pieces": [{"track": "A2", "kind": "audio", "start": 10.0, "length": 5.0, "source": 0.0}]}])" +
           (groups.empty() ? std::string() : ", \"groups\": " + groups) + "}";
}

inline std::string checkedLine(double median) {
    // `std::to_string` writes six decimals, so 2.5 is printed as 2.500000. The one number serves
    // as the clip's median and worst and as the summary's median, while the summary's other values
    // stay fixed.
    const std::string m = std::to_string(median);
    return R"(out {"event": "checked", "clips": [{"name": "A.mov", "windows": 3, "median_ms": )" + m +
           R"(, "worst_ms": )" + m + R"(, "worst_frames": 0.1}], "summary": {"median_ms": )" + m +
           R"(, "p95_ms": 2.0, "worst_ms": 3.0, "frame_ms": 40.0}})";
}

inline const std::string DONE = R"(out {"event": "done"})";

inline std::string errorLine(const std::string& code) {
    return R"(out {"event": "error", "code": ")" + code + R"(", "message": "engine words"})";
}

class DocumentTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing_support::core_application();
        sequence_ = folder_.path() / "sequence";
        std::filesystem::create_directory(sequence_);
        qputenv("CORVANE_STANDIN_SEQUENCE", QByteArray::fromStdString(sequence_.string()));
        aaf_ = q(folder_ / "show.aaf");
        // The unnamed stream is destroyed at the end of the statement, so the file is closed and
        // complete before the document exists. Its text need not be a real AAF, as the engine's
        // answers come from the script.
        std::ofstream(folder_ / "show.aaf") << "the editor's AAF";
        doc_ = std::make_unique<SyncDocument>(std::make_unique<brindlekit::EngineClient>(STANDIN_ENGINE_PATH),
                                              work());
        // Connected after construction, so `states_` holds only the changes that follow, in order,
        // and not the state the document started in.
        QObject::connect(doc_.get(), &SyncDocument::stateChanged,
                         [this] { states_.push_back(doc_->state()); });
    }

    void TearDown() override {
        // The document must go before the other members do: its handler appends to `states_`,
        // which is declared after `doc_` and would therefore be destroyed ahead of it.
        doc_.reset();
        qunsetenv("CORVANE_STANDIN_SEQUENCE");
    }

    // The script of the next engine start.
    void script(const std::vector<std::string>& steps) {
        // Counting up first names the files "1", "2" and so on, so scripts have to be written in
        // the order in which the engine will be started. The stream closes on return, which makes
        // the script complete before the next start.
        std::ofstream out(sequence_ / std::to_string(++scripts_));
        for (const auto& step : steps) out << step << '\n';
    }

    // The arguments of every engine start so far, in order.
    std::vector<QStringList> starts() const {
        std::vector<QStringList> runs;
        // While there is no log the stream fails to open and the loop ends at once, so no starts
        // gives an empty list.
        std::ifstream in(sequence_ / "argv.log");
        for (std::string line; std::getline(in, line);) {
            QStringList args = q(line).split(QLatin1Char('\t'));
            // A tab after the last argument leaves an empty part at the end: "sync\tx.aaf\t"
            // splits into three, and the third is dropped. Only one part is removed, so an empty
            // last argument that has its own tab survives.
            if (!args.isEmpty() && args.back().isEmpty()) args.removeLast();
            runs.push_back(args);
        }
        return runs;
    }

    QString work() const { return q(folder_ / "work"); }
    std::string workPath(const char* name) const { return (folder_.path() / "work" / name).string(); }
    // A stand-in step that writes the engine's output file as the real engine would.
    std::string writes(const char* name, const char* text = "synced AAF bytes") const {
        return "write " + workPath(name) + " " + text;
    }

    // Starts a command and turns the event loop until it says it is done.
    template <class Command>
    bool finish(Command command) {
        // The flag works whether the command calls back at once or later from the event loop.
        // False means the wait gave up first.
        bool done = false;
        command([&done] { done = true; });
        return testing_support::spin_until([&] { return done; });
    }

    // The parameter is `auto` because the callback is a closure made inside `finish`, whose type
    // cannot be written here.
    bool openShow() {
        return finish([&](auto done) { doc_->open(aaf_, done); });
    }
    // True says that the command ended, not that it went well, so `openAndSync` looks at the state
    // as well.
    bool syncShow() {
        return finish([&](auto done) { doc_->sync(done); });
    }
    bool check() {
        return finish([&](auto done) { doc_->runCheck(done); });
    }

    // Opens the show and syncs it: two engine starts.
    void openAndSync(const std::string& groups = "") {
        // The first script answers the open and the second the sync. The second writes synced.aaf
        // before it prints `done`, so the output exists when the document hears of the end. A
        // failed ASSERT leaves only this helper, and the calling test goes on.
        script({inspectedLine(ONLINE), DONE});
        script({R"(out {"event": "aligning"})", resultLine(groups), writes("synced.aaf"), DONE});
        ASSERT_TRUE(openShow());
        ASSERT_TRUE(syncShow());
        ASSERT_TRUE(doc_->state().is<DocState::synced>()) << failure();
    }

    // Empty unless the document has failed, so it can be streamed into an assertion in whatever
    // state the document is.
    std::string failure() const {
        const auto* f = doc_->state().get<DocState::failed>();
        return f ? f->message.text().toStdString() : std::string();
    }

    // Declared first and so destroyed last, after the document that works on paths inside it.
    testing_support::TempFolder folder_;
    std::filesystem::path sequence_;
    int scripts_ = 0;
    QString aaf_;
    std::unique_ptr<SyncDocument> doc_;
    std::vector<DocState> states_;
};

}  // namespace doctest
