#include "qttranslations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

QStringList qtTranslationFolders()
{
    return {QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations")),
            QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
}

bool loadQtTranslations(QTranslator &translator, const QStringList &folders)
{
    for (const QString &folder : folders) {
        // A catalogue whose parts are not all there does not load: the base texts alone will do.
        for (const QString &name : {QStringLiteral("qt_ru"), QStringLiteral("qtbase_ru")}) {
            if (translator.load(name, folder))
                return true;
        }
    }
    return false;
}

bool installQtTranslations()
{
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (!loadQtTranslations(*translator, qtTranslationFolders())
        || !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return false;
    }
    return true;
}
