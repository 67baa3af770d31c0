// Qt's file dialog in the interface's language: its own words, and the columns it fills from the
// system locale.
#pragma once

class QFileDialog;
class QAbstractProxyModel;

namespace qb::ui {

// Makes the file dialog speak the interface's language. The desktop's own
// dialog speaks the desktop's, so while the two differ Qt's dialog is used,
// whose labels come from Qt's translations; its Size, Type and Date Modified
// columns, which Qt fills from the system locale and leaves untranslated,
// are written in the interface's locale with our texts.
void useInterfaceLanguage(QFileDialog& dialog);

// The model that writes those columns, for tests; the dialog owns it.
QAbstractProxyModel* interfaceLanguageColumns(const QFileDialog& dialog);

}  // namespace qb::ui
