#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSerialPort>

// Waits, running the event loop, until `size` bytes have arrived at the payment end.
inline bool receive(QSerialPort &end, qsizetype size, QByteArray &into, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (into.size() < size && timer.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        into += end.readAll();
    }
    return into.size() >= size;
}
