#pragma once

#include <QStringList>

class QTranslator;

// Qt's own texts (the command line's help and errors, standard buttons) in the program's
// language, Russian, whatever the system's: from Qt's catalogue qt_ru.qm (or, without it,
// qtbase_ru.qm, the base texts alone), looked for beside the program in translations/ (where a
// Windows installation carries it), then where Qt's installation keeps its catalogues (on
// Debian, the package qt6-translations-l10n). Without a catalogue Qt's texts stay English.

// Where the catalogue is looked for, in order. Needs the application object.
QStringList qtTranslationFolders();

// Loads the first catalogue found in `folders` into `translator`; false when there is none.
bool loadQtTranslations(QTranslator &translator, const QStringList &folders);

// Loads the catalogue and installs it in the application object, which keeps it; false when
// there is none. Call it once the application object exists, before Qt's texts are made.
bool installQtTranslations();
