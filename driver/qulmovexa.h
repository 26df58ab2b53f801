#pragma once

#include "ivexa.h"
#include "qulmointerface.h"

extern template class QUlmoInterface<IVexa>;

// The wrapper through which the program calls the register driver.
class QUlmoVexa : public QUlmoInterface<IVexa>
{
public:
    QUlmoVexa();
    explicit QUlmoVexa(IVexa *device);

    int bufferSize() const override;
};
