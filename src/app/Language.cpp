// SPDX-License-Identifier: MIT
#include "app/Language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>

bool InstallJapanese() {
    // Month and day names of the calendar come from the locale, not from
    // the translation.
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));

    static QPointer<QTranslator> s_installed;
    if (s_installed)
        return true;
    // The .qm file is mapped, not read: this costs next to nothing at start.
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    s_installed = translator;
    return true;
}
