#pragma once
// A one-line label that never cuts its text: where its room is narrower than the text, the text
// ends in "…" and the whole of it is offered as the tooltip. It asks the layout for the room its
// whole text needs, but can be given less, so that a long file or editor name never pushes the
// window wider than the screen.

#include <QLabel>

namespace corvane {

class ElidedLabel : public QLabel {
  public:
    explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);

    // The whole text; QLabel::text() is what is shown.
    void setFullText(const QString& text);
    const QString& fullText() const { return full_; }
    // A tooltip of the label's own, shown instead of the whole text.
    void setOwnToolTip(const QString& tip);
    // What the label shows at its least: a letter and the ellipsis unless set otherwise.
    void setLeastText(const QString& text);
    // Whether the text shown is shorter than the whole text.
    bool isElided() const { return text() != full_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void refit();

    QString full_;
    QString least_ = QStringLiteral("M…");
    QString toolTip_;  // a tooltip set from outside wins over the whole text
};

}  // namespace corvane
