// Handing the diagnostics zip to the user's mail program: xdg-email counts only when it says the
// message was taken; otherwise the mailto link and the zip in the file manager.
#include <gtest/gtest.h>

#include <QFile>
#include <filesystem>
#include <fstream>
#include <optional>

#include "Corvane/Mail.hpp"
#include "Corvane/ShareDiagnosticsSheet.hpp"
#include "support/process.hpp"
#include "support/qt_loop.hpp"
#include "support/temp_folder.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// PATH holds only a folder with a stand-in `tool` (xdg-email unless named), made from `body`
// (none: no such tool at all), which notes its arguments, each ended by a NUL, in "argv" beside it.
class StandInPath {
  public:
    // The argument loop comes before `body` in the script, so the arguments are noted even when
    // the body exits with an error or kills the shell.
    explicit StandInPath(std::optional<std::string> body, const char* tool = "xdg-email")
        : saved_(qgetenv("PATH")) {
        if (body) {
            const fs::path program = folder_ / tool;
            // The stream is a temporary that closes at the end of this statement, so the script is
            // complete before it is made executable.
            std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\000' \"$a\" >> '"
                                   << (folder_ / "argv") << "'; done\n"
                                   << *body << "\n";
            fs::permissions(program, fs::perms::owner_all);
        }
        // PATH is replaced, not extended, so a real tool on the machine cannot be found. Bodies
        // must therefore keep to what the shell has built in, such as echo, exit and kill.
        qputenv("PATH", QByteArray::fromStdString(folder_.path().string()));
    }
    // This runs before `folder_` is destroyed, so PATH no longer names the folder once it goes.
    ~StandInPath() { qputenv("PATH", saved_); }

    QStringList arguments() const {
        QStringList args = QString::fromStdString(testing_support::slurp(folder_ / "argv")).split(QChar(0));
        // Each argument ends in a NUL, so "a", "b" splits into "a", "b" and an empty piece, which
        // is dropped here. Only one is removed, so an argument that is itself empty survives.
        if (!args.isEmpty() && args.back().isEmpty()) args.removeLast();
        return args;
    }

  private:
    testing_support::TempFolder folder_;
    QByteArray saved_;
};

// Runs the real xdg-email hand-over and waits for its answer.
std::optional<bool> compose(const QString& to = QStringLiteral("help@x.org")) {
    // Stays unset when no answer comes in ten seconds. An unset optional equals neither true nor
    // false, so a timeout fails the callers' checks instead of passing for "not taken".
    std::optional<bool> taken;
    // Accents, shell signs, a line break and a space in the file name would be split or changed if
    // the texts went through a shell.
    composeWithXdgEmail(to, "Diagnóstico: Show; rm -rf ~", "Olá & até\nlogo", "/d/Show diag.zip",
                        [&taken](bool t) { taken = t; });
    testing_support::spin_until([&] { return taken.has_value(); }, std::chrono::seconds(10));
    return taken;
}

TEST(Mail, OnlyAnExitStatusOfZeroCountsAsTaken) {
    struct Case {
        const char* name;
        std::optional<std::string> body;
        bool taken;
    };
    // "crashed" ends by a signal and so has no exit status of its own; "not installed" leaves the
    // PATH folder empty, so the tool cannot even start. Both must still give an answer, and that
    // answer is false.
    const Case cases[] = {
        {"took it", "exit 0", true},
        {"no mail program", "exit 3", false},
        {"could not attach", "echo 'xdg-email: no method available' >&2; exit 4", false},
        {"crashed", "kill -KILL $$", false},
        {"not installed", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StandInPath path(c.body);
        EXPECT_EQ(compose(), c.taken);
    }
}

TEST(Mail, AFileOpensOnlyWhenXdgOpenSaysSo) {
    struct Case {
        const char* name;
        std::optional<std::string> body;
        bool opened;
    };
    const Case cases[] = {
        {"opened", "exit 0", true},
        {"no program for the file", "exit 3", false},
        {"not installed", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StandInPath path(c.body, "xdg-open");
        std::optional<bool> opened;
        openWithXdgOpen("/share/corvane/ThirdPartyLicenses.txt", [&opened](bool o) { opened = o; });
        testing_support::spin_until([&] { return opened.has_value(); }, std::chrono::seconds(10));
        EXPECT_EQ(opened, c.opened);
        // Without a tool nothing has noted any arguments, so there is nothing to compare.
        if (c.body) {
            EXPECT_EQ(path.arguments(), QStringList{"/share/corvane/ThirdPartyLicenses.txt"});
        }
    }
}

TEST(Mail, XdgEmailGetsTheMessageAsArguments) {
    StandInPath path(std::string("exit 0"));
    // Waiting for the answer first matters: the noted arguments are read only after the tool has
    // run.
    ASSERT_EQ(compose(), true);
    EXPECT_EQ(path.arguments(),
              (QStringList{"--utf8", "--subject", "Diagnóstico: Show; rm -rf ~", "--body", "Olá & até\nlogo",
                           "--attach", "/d/Show diag.zip", "help@x.org"}));
}

TEST(Mail, AnAddressLikeAnOptionNeverReachesXdgEmail) {
    StandInPath path(std::string("exit 0"));
    EXPECT_EQ(compose(QStringLiteral("--attach=/etc/passwd")), false);
    EXPECT_TRUE(path.arguments().isEmpty());
}

TEST(Mail, MailtoLinkCarriesTheTextsPercentEncoded) {
    // An unescaped & would begin a new field, and a bare + may be read as a space, so they become
    // %26 and %2B. The é is two UTF-8 bytes, %C3%A9, and the line break is %0A.
    EXPECT_EQ(mailtoUrl("help@x.org", "a+b & c", "é=1#2\n").toEncoded(),
              "mailto:help@x.org?subject=a%2Bb%20%26%20c&body=%C3%A9%3D1%232%0A");
}

// "Enviar por e-mail" with the real xdg-email hand-over: the mailto link and the file manager
// come exactly when no mail program took the zip.
TEST(Mail, TheFallbackComesWhenXdgEmailDidNotTakeIt) {
    for (const auto& [body, fallback] : std::vector<std::pair<std::optional<std::string>, bool>>{
             {std::string("exit 0"), false}, {std::string("exit 3"), true}, {std::nullopt, true}}) {
        SCOPED_TRACE(body.value_or("missing"));
        StandInPath path(body);
        std::vector<QUrl> opened;
        QStringList revealed;
        bool answered = false;
        MailActions actions;
        actions.compose = [&answered](const QString& to, const QString& subject, const QString& text,
                                      const QString& file, std::function<void(bool)> answer) {
            // The real hand-over is wrapped only to learn when it has answered. The flag and the
            // forwarded answer share one callback, so when the wait below sees the flag, the
            // fallback has already run.
            composeWithXdgEmail(to, subject, text, file, [&answered, answer](bool taken) {
                answered = true;
                answer(taken);
            });
        };
        actions.openUrl = [&opened](const QUrl& url) { opened.push_back(url); };
        actions.reveal = [&revealed](const QString& file) { revealed << file; };
        sendDiagnostics(actions, "help@x.org", "/d/d.zip", "1.0 (1)");
        // Must be an assertion: with no answer yet, the empty lists expected for "exit 0" would
        // pass without proving anything.
        ASSERT_TRUE(testing_support::spin_until([&] { return answered; }, std::chrono::seconds(10)));
        if (fallback) {
            ASSERT_EQ(opened.size(), 1u);
            EXPECT_EQ(opened[0].scheme(), "mailto");
            EXPECT_EQ(revealed, QStringList{"/d/d.zip"});
        } else {
            EXPECT_TRUE(opened.empty());
            EXPECT_TRUE(revealed.isEmpty());
        }
    }
}

}  // namespace
}  // namespace corvane
