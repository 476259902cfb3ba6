#pragma once
// The top row of a document window: the AAF's name and a one-line summary of its timeline, and,
// once the AAF is inspected, the reference and start-mode menus and the replace, Sync, diagnostics
// and export buttons. Keeps nothing: it is drawn again from the document on every change.

#include <QWidget>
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
class QHBoxLayout;
class QPushButton;
class QToolButton;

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

  private:
    void refresh();

    brindlekit::SyncDocument& doc_;
    Actions actions_;
    ElidedLabel* title_;
    ElidedLabel* subtitle_;
    QPushButton* choose_;
    QToolButton* reference_;
    QToolButton* startMode_;
    QPushButton* replace_;
    QPushButton* sync_;
    QPushButton* diagnostics_;
    QPushButton* export_;
    // What the header shows now; the document changes with every event of a sync, and rebuilding
    // the menus and buttons for an equal model would only cost the window its smoothness.
    std::optional<HeaderModel> shown_;
    bool busy_ = false;  // whether a command ran at the last refresh
};

}  // namespace corvane
