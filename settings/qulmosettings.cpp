#include "qulmosettings.h"

#include <QDomDocument>
#include <QXmlStreamReader>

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

    // Read with the stream reader rather than the DOM, which drops text made only of blanks and
    // so would hand the driver back such a value emptied. A malformed document is read up to
    // the error.
    QXmlStreamReader reader(text);
    reader.setNamespaceProcessing(false);

    struct Value
    {
        QString name;
        QString text;
    };
    QList<Value> found; // in document order, so that a later element's value wins
    // Per open element: its index in `found` when it is a "value" element, else -1. A text
    // belongs to every "value" element around it.
    QList<qsizetype> open;
    bool versionSeen = false;

    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            const QStringView tag = reader.qualifiedName();
            const QXmlStreamAttributes attributes = reader.attributes();
            // The version sits on the document element, where toString puts it, so a document
            // read and written back keeps the version the driver gave. Documents of another
            // shape may carry it on a "settings" element further down; without one the version
            // stays as it was.
            if (tag == settingsTag && !versionSeen) {
                version = attributes.value(versionAttribute).toInt();
                versionSeen = true;
            }
            // The document element is never a value, whatever its name.
            if (tag == valueTag && !open.isEmpty()) {
                open.append(found.size());
                found.append({attributes.value(nameAttribute).toString(), QString()});
            } else {
                open.append(-1);
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            open.removeLast();
            break;
        case QXmlStreamReader::Characters:
            for (const qsizetype index : std::as_const(open)) {
                if (index >= 0)
                    found[index].text += reader.text();
            }
            break;
        default:
            break;
        }
    }

    for (const Value &value : std::as_const(found))
        values.insert(value.name, value.text);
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
