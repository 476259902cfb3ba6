// The shared look: palette colours, the forced dark Fusion style, the typeface's registration, the
// glass button's colours, and our own symbols.
#include "Corvane/Theme.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QPushButton>
#include <QStyle>
#include <QTemporaryDir>

#include "Corvane/ButtonStyle.hpp"
#include "Corvane/Symbols.hpp"

namespace corvane {
namespace {

// Holds the colour by reference, so each row of the table reads Theme's own object. The four
// floats are the expected components on a scale of 0 to 1.
struct ColourCase {
    const char* name;
    const QColor& colour;
    float r, g, b, a;
};

TEST(Theme, ColoursAreThePalettesComponents) {
    const ColourCase cases[] = {
        {"bg", Theme::bg, 0.043f, 0.043f, 0.043f, 1},  {"panel", Theme::panel, 0.07f, 0.07f, 0.07f, 1},
        {"line", Theme::line, 1, 1, 1, 0.08f},         {"dim", Theme::dim, 1, 1, 1, 0.45f},
        {"up", Theme::up, 0.25f, 0.78f, 0.52f, 1},     {"down", Theme::down, 0.92f, 0.36f, 0.36f, 1},
        {"warn", Theme::warn, 0.95f, 0.68f, 0.25f, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(c.colour.redF(), c.r, 1e-3);
        EXPECT_NEAR(c.colour.greenF(), c.g, 1e-3);
        EXPECT_NEAR(c.colour.blueF(), c.b, 1e-3);
        // The tolerance is finer than some eight-bit steps: line's alpha of 0.08 kept as 20/255
        // would read 0.0784, off by 0.0016, and fail.
        EXPECT_NEAR(c.colour.alphaF(), c.a, 1e-3);
    }
}

TEST(Theme, FadedMultipliesTheAlpha) {
    // dim already has an alpha of 0.45, so fading by 0.5 must give 0.225 and not 0.5. An opaque
    // colour such as down ends up with the factor itself.
    EXPECT_NEAR(Theme::faded(Theme::dim, 0.5).alphaF(), 0.225, 1e-3);
    EXPECT_NEAR(Theme::faded(Theme::down, 0.35).alphaF(), 0.35, 1e-3);
    // rgb() leaves the alpha out and reports it as opaque, so this compares red, green and blue
    // alone.
    EXPECT_EQ(Theme::faded(Theme::down, 0.35).rgb(), Theme::down.rgb());
}

TEST(Theme, ApplyForcesFusionAndTheDarkPalette) {
    // The cast gives null when the test program runs on a plain QCoreApplication, and the
    // assertion then stops the test before the pointer is used.
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    // Style and palette belong to the whole application, so what is set here stays in force for
    // tests that run later in the same process.
    Theme::apply(*app);
    EXPECT_EQ(QApplication::style()->name().toLower(), "fusion");
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), Theme::bg);
    EXPECT_EQ(QApplication::palette().color(QPalette::WindowText), QColor(Qt::white));
}

TEST(Brand, RegistersEachWeightFromTheFirstFolderHoldingIt) {
    // Debian's fonts-inter holds all three; a folder listed first but empty changes nothing.
    QTemporaryDir empty;
    // The result lists the weights registered, in the order Light, Regular, Medium, whatever the
    // folder's own listing order.
    const QStringList got = Brand::registerFonts({empty.path(), "/usr/share/fonts/opentype/inter"});
    if (got.isEmpty()) GTEST_SKIP() << "fonts-inter is not installed";
    EXPECT_EQ(got, (QStringList{"Light", "Regular", "Medium"}));
    EXPECT_TRUE(QFontDatabase::families().contains("Inter"));
}

TEST(Brand, AMissingWeightIsSkippedAndTheOthersRegistered) {
    QTemporaryDir dir;
    for (const char* weight : {"Light", "Medium"}) {
        const QString from = QString("/usr/share/fonts/opentype/inter/Inter-%1.otf").arg(weight);
        if (!QFile::exists(from)) GTEST_SKIP() << "fonts-inter is not installed";
        ASSERT_TRUE(QFile::copy(from, dir.filePath(QString("Inter-%1.otf").arg(weight))));
    }
    // A file that is no font is refused and skipped without a message.
    QFile junk(dir.filePath("Inter-Regular.otf"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a font");
    // Closing flushes the buffered bytes to disk; before that the file could look empty to the
    // code that reads it.
    junk.close();
    EXPECT_EQ(Brand::registerFonts({dir.path()}), (QStringList{"Light", "Medium"}));
}

TEST(Brand, WordmarkWithoutItsImageShowsTheName) {
    // The rest only means something when no wordmark image is available, so a build that has one
    // stops here.
    ASSERT_FALSE(Brand::wordmark().has_value());
    Wordmark mark(24);
    // The widget is never shown and no layout sizes it, so it takes its hint before grab() renders
    // it at its current size.
    mark.resize(mark.sizeHint());
    EXPECT_GT(mark.sizeHint().width(), 0);
    const QImage image = mark.grab().toImage();
    bool ink = false;
    // The loops end at the first bright pixel. Each pixel overwrites ink, so without the !ink
    // conditions a later dark one would erase the find.
    for (int y = 0; y < image.height() && !ink; ++y)
        for (int x = 0; x < image.width() && !ink; ++x) ink = qGray(image.pixel(x, y)) > 160;
    EXPECT_TRUE(ink) << "the text \"Corvane\" is drawn";
}

// Rows are filled by position, so the order of the four flags matters: swapping two still compiles
// and tests another state.
struct FillCase {
    const char* name;
    bool prominent, enabled, hovered, pressed;
    QColor expected;
};

TEST(GlassButton, FillsAndTextsByVariantAndState) {
    // Rows with several flags set fix the precedence: pressed wins over hovered (0.24, not 0.16),
    // and disabled wins over both (0.05).
    const FillCase cases[] = {
        {"plain at rest", false, true, false, false, QColor::fromRgbF(1, 1, 1, 0.1f)},
        {"plain hovered", false, true, true, false, QColor::fromRgbF(1, 1, 1, 0.16f)},
        {"plain pressed", false, true, true, true, QColor::fromRgbF(1, 1, 1, 0.24f)},
        {"plain disabled", false, false, true, true, QColor::fromRgbF(1, 1, 1, 0.05f)},
        {"prominent at rest", true, true, false, false, QColor(Qt::white)},
        {"prominent disabled", true, false, false, false, QColor::fromRgbF(1, 1, 1, 0.35f)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SyncGlassButtonStyle::fill(c.prominent, c.enabled, c.hovered, c.pressed), c.expected);
    }
    EXPECT_EQ(SyncGlassButtonStyle::text(true, true), QColor(Qt::black));
    EXPECT_EQ(SyncGlassButtonStyle::text(false, true), QColor(Qt::white));
}

TEST(GlassButton, ProminentPaintsAWhiteCapsuleWithBlackText) {
    QPushButton button("Sincronizar");
    applyGlassStyle(button, true);
    button.resize(button.sizeHint());
    const QImage image = button.grab().toImage();
    // Row 3 is near the top edge, clear of the caption, which would otherwise put black glyphs
    // under the sampled point.
    const QColor middle = image.pixelColor(image.width() / 2, 3);
    EXPECT_EQ(middle, QColor(Qt::white)) << "the capsule's top middle";
    // A corner lies outside the capsule's round end: the window shows there.
    EXPECT_NE(image.pixelColor(0, 0), QColor(Qt::white));
    bool dark = false;
    for (int x = 0; x < image.width(); ++x) dark |= qGray(image.pixel(x, image.height() / 2)) < 60;
    EXPECT_TRUE(dark) << "black text across the middle";
}

TEST(GlassButton, KeepsTheButtonsOwnStateAndShortcut) {
    QPushButton button("&Cancelar");
    applyGlassStyle(button, false);
    button.setEnabled(false);
    EXPECT_FALSE(button.isEnabled());
    // The ampersand in the caption is what gives the button its shortcut, and restyling must not
    // drop it.
    EXPECT_FALSE(button.shortcut().isEmpty());
    // style() falls back to the application's style when a widget has none of its own, so the cast
    // proves the glass style was set on this button.
    EXPECT_NE(dynamic_cast<SyncGlassButtonStyle*>(button.style()), nullptr);
}

TEST(Symbols, EveryNamedSymbolIsInTheResourcesAndDrawsInItsColour) {
    for (const char* name : {"play.fill", "pause.fill", "backward.end.fill", "minus.magnifyingglass",
                             "plus.magnifyingglass", "checkmark.seal"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(hasSymbol(name));
        const QImage image = symbolPixmap(name, Theme::up, 24).toImage();
        int inked = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Smoothed edge pixels are partly transparent and their colour may be rounded, so
                // only fully opaque ones must match exactly.
                if (c.alpha() == 255) {
                    ++inked;
                    EXPECT_EQ(c.rgb(), Theme::up.rgb());
                }
            }
        // Without this count a blank picture would pass, since the colour check above would never
        // run.
        EXPECT_GT(inked, 10);
    }
    EXPECT_FALSE(hasSymbol("no.such.symbol"));
}

}  // namespace
}  // namespace corvane
