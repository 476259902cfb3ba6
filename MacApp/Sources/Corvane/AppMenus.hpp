#pragma once
// The menu bar of every document window: File (Open AAF…, Clear Audio Cache…, Quit), Settings
// (Advanced Options…) and Help (How to use, Welcome, About). Its texts follow the interface
// language. There is no item that opens an empty window and no update item: the application does
// not update itself.

class QMainWindow;

namespace corvane {

class WindowHost;

// Builds the menus of `window`; the actions carry object names ("openAction", "clearCacheAction",
// "quitAction", "optionsAction", "helpAction", "welcomeAction", "aboutAction").
void installMenus(QMainWindow& window, WindowHost& host);
// Sets every menu text of `window` in the current language.
void retranslateMenus(QMainWindow& window);

}  // namespace corvane
