#pragma once
// The top row of a document window: the AAF's name and a one-line summary of its timeline, and,
// once the AAF is inspected, the reference and start-mode menus and the replace, Sync, diagnostics
// and export buttons. Keeps nothing: it is drawn again from the document on every change.

#include <QToolButton>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "BrindleKit/Lanes.hpp"
#include "BrindleKit/SyncDocument.hpp"
#include "Corvane/DocView.hpp"

class QLabel;

namespace corvane {
class ElidedLabel;
}
class QPushButton;

namespace corvane {

// What the header shows for one state of the document (the widget only draws this).
struct HeaderModel {
    struct ReferenceItem {
        QString laneId;
        QString text;  // "✓ " for the current reference, then "label · detail"
        bool operator==(const ReferenceItem&) const = default;
    };

    QString title;
    QString subtitle;
    bool inspected = false;  // the menus and the four buttons; else only "Escolher arquivo…"
    std::optional<QString> currentReference;  // a lane id
    QString referencePill;                    // "Referência: CAM A"
    QString referenceLabel;                   // "CAM A": what tells one reference from another
    std::vector<QString> referenceLabels;     // every lane's, as the menu offers them
    std::vector<ReferenceItem> referenceItems;
    QString startModePill;
    bool replaceEnabled = false;
    bool syncEnabled = false;
    bool diagnosticsEnabled = false;
    bool exportEnabled = false;

    static HeaderModel of(const DocView& doc);
    bool operator==(const HeaderModel&) const = default;
};

// The lanes the header offers as reference: the AAF's as opened, whatever the result.
std::vector<brindlekit::Lane> headerLanes(const brindlekit::Inspection& inspection);

// What the header's members take, in pixels, whole and at the least they give way to.
struct HeaderWidths {
    int room = 0;                // the row inside its margins
    int gaps = 0;                // the spaces between its members
    int title = 0;               // the whole title
    int subtitle = 0;            // the whole subtitle
    int titleLeast = 0;          // the title's first characters and "…"
    std::array<int, 2> pills{};  // none before an inspection
    std::array<int, 2> pillsLeast{};
    int buttons = 0;      // the buttons with their texts
    int bareButtons = 0;  // the buttons with their icons alone
};

// How wide each member is drawn. Where the row is short of room, the subtitle gives way first
// (down to the title's width), then the buttons' texts (their icons stay and the text moves to
// the tooltip); only then do the title and the two pills, the longest first, down to their least.
struct HeaderFit {
    int titleBlock = 0;
    std::array<int, 2> pills{};
    bool buttonTexts = true;
    bool operator==(const HeaderFit&) const = default;
};
HeaderFit fitHeader(const HeaderWidths& widths);

// A menu pill: a symbol, a text and a chevron. On a narrow window it gives way from the front
// of its text, keeping the end that tells one choice from another ("Refer… WAV 01"), and then
// from the end; the whole text is then its tooltip. It is as wide as the widest text its menu
// can give it, so that a choice moves nothing beside it.
class HeaderPill : public QToolButton {
  public:
    // The characters a pill shows at the least.
    static constexpr int LEAST_CHARACTERS = 8;

    // A text the pill shows: `key` is the end of `whole` that tells choices apart; empty when the
    // whole does.
    struct Text {
        QString whole;
        QString key;
    };

    using QToolButton::QToolButton;

    // Shows `whole`; `others` are the texts the pill's other choices would show.
    void setPill(const QString& whole, const QString& key = {}, const std::vector<Text>& others = {});
    // The whole text, also its tooltip where it does not show whole.
    const QString& wholeText() const { return whole_; }
    // What the pill shows at its present width, without the chevron.
    QString shownText() const { return shownFor(width()); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    QString shownFor(int width) const;
    QString shownFor(const Text& text, int width) const;
    int textRoom(int width) const;
    int wholeWidth(const Text& text) const;
    int leastWidth(const Text& text) const;

    QString whole_;
    QString key_;
    std::vector<Text> others_;
};

class HeaderView : public QWidget {
    Q_OBJECT
  public:
    struct Actions {
        std::function<void()> choose;
        std::function<void()> replace;
        std::function<void()> exportAAF;
        std::function<void()> diagnostics;
    };

    HeaderView(brindlekit::SyncDocument& doc, Actions actions, QWidget* parent = nullptr);

    // Chooses a lane as reference (as its menu item does).
    void chooseReference(const QString& laneId);
    // Sets the start mode (as its menu items do).
    void chooseIgnorePositions(bool ignore);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

  private:
    void refresh();
    HeaderWidths measure(int width) const;
    // Places the members for the header's present width.
    void place();
    // Shows or hides the texts of the buttons that have a symbol to stand for them.
    void showButtonTexts(bool shown);

    brindlekit::SyncDocument& doc_;
    Actions actions_;
    ElidedLabel* title_;
    ElidedLabel* subtitle_;
    QPushButton* choose_;
    HeaderPill* reference_;
    HeaderPill* startMode_;
    QPushButton* replace_;
    QPushButton* sync_;
    QPushButton* diagnostics_;
    QPushButton* export_;
    // What the header shows now; the document changes with every event of a sync, and rebuilding
    // the menus and buttons for an equal model would only cost the window its smoothness.
    std::optional<HeaderModel> shown_;
    bool busy_ = false;  // whether a command ran at the last refresh
    // Each button's text and own tooltip, kept while the button shows its symbol alone.
    struct ButtonText {
        QPushButton* button;
        QString text;
        QString toolTip;
    };
    std::vector<ButtonText> buttonTexts_;
    bool textsShown_ = true;
};

}  // namespace corvane
