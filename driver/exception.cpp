/*
 * Keeps an error message as a QString and converts it to UTF-8 on request.
 */
#include "exception.h"

#include <QCoreApplication>

Exception::Exception(const QString &message)
    : m_message(message)
{
}

Exception::~Exception() = default;

QString Exception::message() const
{
    return m_message;
}

const char *Exception::what() const noexcept
{
    // Kept in a member because a temporary's bytes would be gone on return.
    m_text = m_message.toUtf8();
    return m_text.constData();
}

DeviceNotFoundException::DeviceNotFoundException()
    : Exception(QCoreApplication::translate("DeviceNotFoundException", "Несуществующее устройство"))
{
}

DeviceNotFoundException::~DeviceNotFoundException() = default;
