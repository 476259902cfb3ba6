#pragma once
// The menu commands that only the active window acts on.

#include <QObject>

namespace corvane {

class AppCommands : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
  signals:
    void showOptions();
    void showAbout();
    void showHelp();
    void showWelcome();
};

}  // namespace corvane
