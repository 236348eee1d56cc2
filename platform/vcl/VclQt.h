// Inside platform/vcl only: conversions between the framework's values and Qt's.
#ifndef PLATFORM_VCL_VCLQT_H
#define PLATFORM_VCL_VCLQT_H

#include <QColor>
#include <QFont>
#include <QKeySequence>
#include <QString>
#include <functional>
#include <string>

#include "platform/vcl/Graphics.h"
#include "platform/vcl/Menus.h"

inline QString ToQString(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
inline std::string FromQString(const QString& s) {
  return s.toUtf8().toStdString();
}

inline QColor ToQColor(TColor color) {
  COLORREF c = ColorToRGB(color);
  return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}

// The Qt font a framework font stands for: the family mapped to one that exists here, the size
// in pixels (Height), so that it does not depend on the screen's resolution.
QFont ToQFont(const TFont& font);

// F2 -> Qt's F2; 0 -> an empty sequence.
QKeySequence ToQKeySequence(TShortCut shortCut);

class QMenuBar;
// The bar that shows a main menu's top-level items; the menu owns it, a form places it in its
// window. The hook runs whenever the bar's items change (its height may follow).
QMenuBar* MenuBarOf(TMainMenu* menu);
void SetMenuBarLayoutHook(QMenuBar* bar, std::function<void()> hook);
// The main form's menu takes its shortcuts while any window of the program is active, as the
// framework hands keys no other window took to the main form; another form's menu only in its
// own window.
void SetMenuShortcutsApplicationWide(TMainMenu* menu, bool wide);

#endif
