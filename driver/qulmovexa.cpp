/*
 * Instantiates the driver wrapper for IVexa, with a smaller starting text buffer.
 */
#include "qulmovexa.h"

template class QUlmoInterface<IVexa>;

QUlmoVexa::QUlmoVexa()
    : QUlmoInterface<IVexa>(nullptr)
{
}

QUlmoVexa::QUlmoVexa(IVexa *device)
    : QUlmoInterface<IVexa>(device)
{
}

int QUlmoVexa::bufferSize() const
{
    return 256;
}
