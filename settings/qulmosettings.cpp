#include "qulmosettings.h"

#include <QDomDocument>

namespace {

const QString settingsTag = QStringLiteral("settings");
const QString valueTag = QStringLiteral("value");
const QString versionAttribute = QStringLiteral("version");
const QString nameAttribute = QStringLiteral("name");

} // namespace

QUlmoSettings::QUlmoSettings()
    : version(0)
{
}

QUlmoSettings::~QUlmoSettings() = default;

void QUlmoSettings::fromString(const QString &text)
{
    values.clear();

    // A failed parse still leaves whatever was built before the error; that is what is read.
    QDomDocument document;
    document.setContent(text, false);
    const QDomElement root = document.documentElement();

    const QDomNodeList found = root.elementsByTagName(valueTag);
    for (int i = 0; i < found.size(); ++i) {
        const QDomElement element = found.at(i).toElement();
        values.insert(element.attribute(nameAttribute), element.text());
    }

    // The version sits on the document element, where toString puts it, so a document read
    // and written back keeps the version the driver gave. Documents of another shape may carry
    // it on a "settings" element further down; without one the version stays as it was.
    if (root.tagName() == settingsTag) {
        version = root.attribute(versionAttribute).toInt();
        return;
    }
    const QDomNodeList nested = root.elementsByTagName(settingsTag);
    if (!nested.isEmpty())
        version = nested.at(0).toElement().attribute(versionAttribute).toInt();
}

QString QUlmoSettings::toString(int version) const
{
    QDomDocument document;
    QDomElement root = document.createElement(settingsTag);
    root.setAttribute(versionAttribute, version != 0 ? version : this->version);
    document.appendChild(root);

    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        QDomElement element = document.createElement(valueTag);
        element.setAttribute(nameAttribute, it.key());
        // Always a text child, so an empty value is written as a start and an end tag.
        element.appendChild(document.createTextNode(it.value().toString()));
        root.appendChild(element);
    }
    return document.toString(4);
}
