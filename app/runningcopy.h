#pragma once

#include <QCoreApplication>

class SingleInstance;

// What a support person asks, from a shell, of the copy of the program that runs for this user
// and settings store: its status, or that it stop and end. No window and no driver here.
//
//     kovrelutil --status    prints the relay's state, port, bytes, last error, run time and
//                            traffic file; exit 0, 3 when no copy runs, 1 when it does not answer
//     kovrelutil --quit      the copy stops its relay as Stop does and ends; exit 0 once it has
//                            (also when none runs), 1 when it does not answer or end in time
class RunningCopy
{
    Q_DECLARE_TR_FUNCTIONS(RunningCopy)

public:
    static constexpr int notRunning = 3;

    static int printStatus(SingleInstance &instance);
    static int quit(SingleInstance &instance);
};
