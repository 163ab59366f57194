#pragma once
// Names shown as they are where Qt reads marks in a text: the text of a
// menu item or an action takes "&" for the mark of its shortcut letter, a
// window title takes "[*]" for the place of its modified mark.

#include <QString>

// For a menu item or an action: each "&" doubled shows as itself, and the
// name gives no shortcut letter.
inline QString MenuItemText(QString text)
{
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// For a window title: each "[*]" doubled shows as itself, and marks no
// place for the modified mark.
inline QString WindowTitleText(QString text)
{
    return text.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
}
