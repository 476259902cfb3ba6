#pragma once
// The bottom row of a document window: a status dot, what the document is doing in words with the
// controls of that state (cancel, the notices of the last sync, sync again after the options
// changed, copy the engine log), then the version and the credit mark.

#include <QColor>
#include <QWidget>
#include <optional>
#include <vector>

#include "BrindleKit/SyncDocument.hpp"
#include "Corvane/AppVersion.hpp"
#include "Corvane/DocView.hpp"
#include "Corvane/WindowUI.hpp"

class QHBoxLayout;
class QLabel;

namespace corvane {

// What the bar shows for one state of the document.
struct StatusModel {
    enum class Member {
        text,       // `text` in `colour`
        progress,   // determinate: `value` of `total`
        spinner,    // indeterminate progress
        cancel,     // "Cancelar": doc.cancel()
        notices,    // `text` in warn: opens the notices list
        syncAgain,  // `text` in warn: doc.sync()
        copyLog,    // "Copiar log": the engine log to the clipboard
    };
    struct Item {
        Member member = Member::text;
        QString text;
        QColor colour;
        QString toolTip;
        double value = 0;
        double total = 1;
        bool operator==(const Item&) const = default;
    };

    QColor dot;
    std::vector<Item> items;
    bool operator==(const StatusModel&) const = default;

    static StatusModel of(const DocView& doc);
};

// What "Copiar log" puts on the clipboard: the failure message, the engine's log text and its
// event lines, each part only when it has something.
QString failureLog(const QString& message, const QString& log, const QStringList& lines);

class StatusBarView : public QWidget {
    Q_OBJECT
  public:
    StatusBarView(brindlekit::SyncDocument& doc, WindowUI& ui, QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void refresh();
    // Makes the widgets of `model`'s items anew; `refresh` does so only when the kinds of member
    // change, and otherwise sets the new texts and values on the widgets in place.
    void rebuild(const StatusModel& model);
    void showNotices(QWidget* anchor);

    brindlekit::SyncDocument& doc_;
    WindowUI& ui_;
    QColor dot_;
    QWidget* dotWidget_;
    QHBoxLayout* members_;
    StatusModel shown_;                    // what the widgets show now
    std::vector<QWidget*> memberWidgets_;  // one per item of `shown_`
};

}  // namespace corvane
