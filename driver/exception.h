#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// A driver failure on its way to the user action that caused it, which shows the text.
class Exception : public std::exception
{
public:
    explicit Exception(const QString &message);
    ~Exception() override;

    QString message() const;
    // The message in UTF-8; valid until the next what() on this object or its destruction.
    const char *what() const noexcept override;

private:
    QString m_message;
    mutable QByteArray m_text;
};

// There is no driver object to call.
class DeviceNotFoundException : public Exception
{
public:
    DeviceNotFoundException();
    ~DeviceNotFoundException() override;
};

// Makes one step of several that must each be tried whatever the others do: a failure does not
// stop the caller, and the first failure's text is kept in `firstFailure` (left null until one).
template<typename Step>
void keepFirstFailure(QString &firstFailure, const Step &step)
{
    try {
        step();
    } catch (const std::exception &e) {
        if (firstFailure.isNull())
            firstFailure = QString::fromUtf8(e.what());
    }
}
