// A tiny program around the real SingleApplication, started several times by the test.
//   instanceprobe [--fault] [--previous <signal>] <key>
//     runs a SingleApplication under the key and reports on stdout: "running" once it is the
//     running copy, "knocked" (and exits 0) when a later copy knocks. --fault makes it crash on
//     a bad memory access when a line arrives on its input; --previous installs, before the application object
//     exists, a handler for the signal that says "previous handler <n>" and exits 99.
//   instanceprobe --squat <key> <folder>...
//     what another user would do: makes each folder (open to everyone), listens in it under the
//     key's channel name with a marker beside, says "running", and "knocked" whenever someone
//     connects; ends (removing its markers) when its input is closed.
#include "singleapplication.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMainWindow>
#include <QSharedMemory>
#include <QSocketNotifier>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

void say(const char* line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

void previousHandler(int signal)
{
    char line[64];
    const int length = std::snprintf(line, sizeof(line), "previous handler %d\n", signal);
    ::write(STDERR_FILENO, line, size_t(length));
    ::_exit(99);
}

int squat(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString key = QString::fromLocal8Bit(argv[2]);
    for (int i = 3; i < argc; ++i) {
        const QString folder = QString::fromLocal8Bit(argv[i]);
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFileDevice::Permissions(0x7777));
        auto* server = new QLocalServer(&app);
        server->setSocketOptions(QLocalServer::WorldAccessOption);
        const QString name = folder + QLatin1Char('/') + SingleApplication::channelName(key);
        QLocalServer::removeServer(name);
        if (!server->listen(name)) {
            std::fprintf(stderr, "cannot listen at %s: %s\n", qPrintable(name), qPrintable(server->errorString()));
            return 1;
        }
        // And the marker beside it, so that a copy that looked here would take ours for running.
        auto* marker = new QSharedMemory(&app);
        marker->setNativeKey(name + QStringLiteral(".marker"));
        marker->create(1);
        QObject::connect(server, &QLocalServer::newConnection, [server] {
            delete server->nextPendingConnection();
            say("knocked");
        });
    }
    // Ends when its input closes, through the event loop, so that its markers are detached
    // and removed: a squatter killed by a signal would leave its System V segments behind.
    auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
    QObject::connect(input, &QSocketNotifier::activated, [&app, input] {
        char byte;
        if (::read(STDIN_FILENO, &byte, 1) <= 0) {
            input->setEnabled(false);
            app.quit();
        }
    });
    say("running");
    return app.exec();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 4 && std::strcmp(argv[1], "--squat") == 0)
        return squat(argc, argv);
    bool fault = false;
    int arg = 1;
    for (; arg < argc - 1; ++arg) {
        if (std::strcmp(argv[arg], "--fault") == 0) {
            fault = true;
        } else if (std::strcmp(argv[arg], "--previous") == 0 && arg + 1 < argc - 1) {
            std::signal(std::atoi(argv[++arg]), previousHandler);
        } else {
            break;
        }
    }
    if (arg != argc - 1)
        return 64;
    const QString key = QString::fromLocal8Bit(argv[arg]);
    SingleApplication app(argc, argv, key);
    QMainWindow window;
    app.setWindow(&window);
    window.show();
    QObject::connect(&app, &SingleApplication::secondInstanceDetected, [&]() {
        say("knocked");
        app.quit();
    });
    say("running");
    if (fault) {
        auto* trigger = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
        QObject::connect(trigger, &QSocketNotifier::activated, [] {
            // Not a null pointer, which the undefined-behaviour checker would catch first.
            volatile uintptr_t address = 16;
            *reinterpret_cast<volatile int*>(address) = 1;
        });
    }
    return app.exec();
}
