#pragma once
// The narrow column along the left edge of every document window: the brand symbol, the recent
// syncs, the interface language and the help.

#include <QWidget>
#include <functional>

#include "Corvane/SyncHistory.hpp"
#include "Corvane/WindowUI.hpp"

class QSettings;
class QToolButton;

namespace corvane {

// The texts of one row of the recent syncs: the AAF's name without its last extension, and
// "<date> · N de M sincronizados" with the date in the interface language's short form.
struct RecentRow {
    QString name;
    QString details;
};
RecentRow recentRow(const SyncHistory::Entry& entry);
// The rows of a whole list: where names repeat, each of those names is followed by the parent
// folders that tell it from the others ("shoot — Dia 2"), as the windows' titles are.
std::vector<RecentRow> recentRows(const std::vector<SyncHistory::Entry>& entries);

class SidebarView : public QWidget {
    Q_OBJECT
  public:
    SidebarView(WindowUI& ui, QSettings& settings, std::function<void(const QString&)> open,
                QWidget* parent = nullptr);

    QToolButton* recentsButton() const { return recents_; }
    QToolButton* languageButton() const { return language_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void showRecents();

    WindowUI& ui_;
    QSettings& settings_;
    std::function<void(const QString&)> open_;
    QToolButton* recents_;
    QToolButton* language_;
};

}  // namespace corvane
