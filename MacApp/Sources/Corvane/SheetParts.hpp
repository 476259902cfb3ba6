#pragma once
// What every sheet of a document window shares: a window-modal dialog of a fixed width whose
// content is built afresh whenever the interface language changes, and the few kinds of text and
// tile the sheets are made of.

#include <QColor>
#include <QDialog>
#include <QFont>
#include <QSize>
#include <QString>

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace corvane {

// A sheet never reaches past its window: it is centred on the window and at most as tall as the
// window; a content taller than that scrolls inside the sheet.
class SheetDialog : public QDialog {
    Q_OBJECT
  public:
    // `width` and `padding` in points; `spacing` between the members of the column.
    SheetDialog(int width, int padding, int spacing, QWidget* parent);

    // The most room the sheet may take: its window's size (the screen's for a sheet without one),
    // less the frame a window manager puts around the sheet.
    QSize room() const;

  protected:
    // Builds the sheet's members into `column` (called at first show and after each language
    // change; the members of the previous build are gone by then).
    virtual void build(QVBoxLayout& column) = 0;
    // Builds the content now; the derived constructor calls it once its fields are set.
    void rebuild();
    QWidget* content() const { return content_; }
    // The height the content needs at the sheet's width, and setting the sheet to it (within its
    // room, then placed on its window); a sheet whose content changes after a build calls
    // fitHeight again.
    virtual int heightForContent() const;
    void fitHeight();
    // Shows `member`, a part of the content hidden until now: the sheet grows to hold it, within
    // its room, and where the room is too short it scrolls to it, its bar shown.
    void reveal(QWidget* member);
    // Fits the sheet again when its room changes (its window resized); a sheet whose parts share
    // the room among themselves shares it anew.
    virtual void refit() { fitHeight(); }
    int sheetWidth() const { return width_; }
    void setSheetWidth(int width);

    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Centres the sheet on its window, wholly inside it.
    void place();

    int width_;
    int padding_;
    int spacing_;
    QScrollArea* scroll_;
    QWidget* content_ = nullptr;
};

namespace sheet {
// The secondary colour of explanations and hints.
QColor secondary();
// A label in `font` and `colour`, wrapping within the sheet's width when `wrap`.
QLabel* text(const QString& text, const QFont& font, QWidget* parent, const QColor& colour = Qt::white,
             bool wrap = true);
// The sheets' title sizes (third-level and second-level titles).
QFont title3(QFont::Weight weight = QFont::DemiBold);
QFont title2(QFont::Weight weight = QFont::DemiBold);
// A symbol centred on a rounded tile of white at 0.08.
QWidget* iconTile(const QString& symbol, int symbolSize, int tileSize, int radius, QWidget* parent);
// The confirming button: answers Return.
QPushButton* confirmButton(const QString& text, QWidget* parent);
// A plain button that does not take Return.
QPushButton* plainButton(const QString& text, QWidget* parent);
// "⌘" and "⌥" of a text that names keys, as this platform writes the keys (Ctrl, Alt).
QString platformKeys(const QString& text);
}  // namespace sheet

}  // namespace corvane
