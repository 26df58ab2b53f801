#pragma once

#include <QMap>
#include <QString>
#include <QVariant>

// The driver's complete configuration as the XML document that getDeviceSettings hands out
// and setDeviceSettings takes back: a version number and a set of named values.
class QUlmoSettings
{
public:
    QUlmoSettings();
    virtual ~QUlmoSettings();

    // Replaces the values by those of the document text; malformed input is read as far as
    // the parser gets.
    void fromString(const QString &text);

    // The document with the given version, or this object's own when version is 0.
    QString toString(int version = 0) const;

private:
    QMap<QString, QVariant> values;
    int version;
};
