#pragma once
// The application's shared look: seven fixed colours, the interface typeface, the brand images and
// the dark Fusion palette every window is drawn in.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QStringList>
#include <QWidget>
#include <optional>

class QApplication;

namespace corvane {

namespace Theme {
// Colours in sRGB. `line` and `dim` are translucent white, so they lighten what lies beneath them.
extern const QColor bg;     // grey 0.043, the window behind everything
extern const QColor panel;  // grey 0.07
extern const QColor line;   // white at 0.08: hairlines and separators
extern const QColor dim;    // white at 0.45: secondary text and marks
extern const QColor up;     // green: synced, playhead, a good check
extern const QColor down;   // red: unmatched, a bad check
extern const QColor warn;   // amber: weak matches, a check between half a frame and two frames

// `colour` with its alpha multiplied by `opacity` (colours of the palette at a reduced opacity).
QColor faded(const QColor& colour, double opacity);

// The interface's font at a size in logical pixels (the sizes the views are designed in: a 10-point
// label is 10 pixels high at a scale of 1, whatever the screen's dots per inch), and its fixed-pitch
// companion for timecodes.
QFont font(double size, QFont::Weight weight = QFont::Normal);
QFont monospaceFont(double size);

// Fusion style and a dark palette made from the colours above, forced whatever the desktop's theme,
// and the Regular face of the interface typeface as the application font when it is registered.
void apply(QApplication& app);
}  // namespace Theme

namespace Brand {
// The interface typeface: Inter, in the three weights the views ask for.
inline constexpr const char* FAMILY = "Inter";
inline constexpr const char* WEIGHTS[] = {"Light", "Regular", "Medium"};

// Folders searched for "Inter-<Weight>.otf", in order: the copy beside the installed application
// (<app>/../share/corvane/fonts) and Debian's fonts-inter package.
QStringList fontFolders(const QString& app_dir);

// Registers Light, Regular and Medium, in that order, from the first folder holding each file; a
// missing or refused file is skipped without a message. Returns the weights registered.
QStringList registerFonts(const QStringList& folders);

// The typeface at one weight and size in logical pixels; the platform's font when not registered.
QFont font(QFont::Weight weight, double size);

// The brand images, loaded once from the resources; absent when missing or unreadable.
const std::optional<QImage>& symbol();
const std::optional<QImage>& wordmark();
}  // namespace Brand

// The product's wordmark at a given height; the text "Corvane" when the image is absent.
class Wordmark : public QWidget {
  public:
    explicit Wordmark(double height, QWidget* parent = nullptr);
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    double height_;
};

}  // namespace corvane
