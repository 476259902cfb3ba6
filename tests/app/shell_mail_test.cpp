// Handing the diagnostics zip to the user's mail program.
#include <gtest/gtest.h>

#include "Corvane/Mail.hpp"

namespace corvane {
namespace {

struct Calls {
    QString program;
    QStringList arguments;
    std::vector<QUrl> opened;
};

MailLauncher recording(Calls& calls, bool programStarts) {
    return {[&calls, programStarts](const QString& program, const QStringList& arguments) {
                calls.program = program;
                calls.arguments = arguments;
                return programStarts;
            },
            [&calls](const QUrl& url) {
                calls.opened.push_back(url);
                return true;
            }};
}

TEST(Mail, XdgEmailGetsTheMessageAsArguments) {
    Calls calls;
    EXPECT_TRUE(composeMail("help@x.org", "Diagnóstico: Show; rm -rf ~", "Olá & até\nlogo",
                            "/d/Show diag.zip", recording(calls, true)));
    EXPECT_EQ(calls.program, "xdg-email");
    EXPECT_EQ(calls.arguments,
              (QStringList{"--utf8", "--subject", "Diagnóstico: Show; rm -rf ~", "--body", "Olá & até\nlogo",
                           "--attach", "/d/Show diag.zip", "help@x.org"}));
    EXPECT_TRUE(calls.opened.empty());
}

TEST(Mail, WithoutXdgEmailAMailtoLinkAndTheFolder) {
    Calls calls;
    EXPECT_TRUE(composeMail("help@x.org", "a+b & c", "é=1#2\n", "/d/z.zip", recording(calls, false)));
    ASSERT_EQ(calls.opened.size(), 2u);
    EXPECT_EQ(calls.opened[0].toEncoded(),
              "mailto:help@x.org?subject=a%2Bb%20%26%20c&body=%C3%A9%3D1%232%0A");
    EXPECT_EQ(calls.opened[1], QUrl::fromLocalFile("/d"));
}

TEST(Mail, AnAddressLikeAnOptionNeverReachesXdgEmail) {
    Calls calls;
    composeMail("--attach=/etc/passwd", "s", "b", "/d/z.zip", recording(calls, true));
    EXPECT_TRUE(calls.program.isEmpty());
    EXPECT_EQ(calls.opened.size(), 2u);
}

}  // namespace
}  // namespace corvane
