#pragma once

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <optional>

// The options of one launch, read from the command line before the application object exists,
// so that help, the version and a wrong option need no display:
//
//     LaunchOptions options;
//     const LaunchOptions::Outcome outcome = options.parse(LaunchOptions::arguments(argc, argv));
//     if (outcome != LaunchOptions::Run) {
//         QCoreApplication core(argc, argv);
//         return *options.finish(outcome);
//     }
//     QApplication app(argc, argv);
class LaunchOptions
{
    Q_DECLARE_TR_FUNCTIONS(LaunchOptions)

public:
    enum Outcome { Run, ShowHelp, ShowVersion, AskStatus, AskQuit, Fail };

    LaunchOptions();

    // The program's arguments as given to main.
    static QStringList arguments(int argc, char **argv);

    // Reads the program's arguments (the first one is the program itself); Qt's own options
    // (-platform, -style, ...) are left to the application object. Unknown options, a missing
    // value, a folder that looks like an option and stray arguments give Fail with errorText().
    Outcome parse(const QStringList &arguments);

    // AskStatus and AskQuit are for the running copy (RunningCopy); they need no display.
    // Ends a launch that parse() did not let run: help and the version go to standard output
    // (Console: on Windows the console it was started from, or the handles it was given) with
    // status 0; with nowhere to print, Qt shows them in a message box and ends the process. An
    // error goes to standard error with a pointer to --help, with status 1. The status to exit
    // with is returned; nothing for Run. Needs an application object; a QCoreApplication will do.
    std::optional<int> finish(Outcome outcome);

    QString errorText() const { return error; }

    // Start the relay once the window is up.
    bool start() const { return startRelay; }
    // Show the window minimized.
    bool minimized() const { return startMinimized; }
    // The folder of the traffic log file; empty when there is none.
    QString trafficLogFolder() const { return trafficFolder; }

private:
    QCommandLineParser parser;
    // The program's name as it was started, for the pointer to --help.
    QString command;
    QString error;
    bool startRelay = false;
    bool startMinimized = false;
    QString trafficFolder;
};
