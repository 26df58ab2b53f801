/*
 * Hands translated names and the KOVREL_VERSION string literal to QCoreApplication's static
 * setters, which work before an application object exists.
 */
#include "applicationnames.h"

#include <QCoreApplication>
#include <QObject>

void setApplicationNames()
{
    QCoreApplication::setOrganizationName(QObject::tr("Компания МИРТА"));
    QCoreApplication::setOrganizationDomain(QObject::tr("mirta.example"));
    QCoreApplication::setApplicationName(QObject::tr("Утилита конфигурации Kovrel-5"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KOVREL_VERSION));
}
