// The pieces of tsl-gated's service mode in this process: the notify protocol's addressing and
// watchdog rules, and the message format of the journal.

#include "journallog.h"
#include "servicenotifier.h"

#include <QDir>
#include <QTest>

#include <cstddef>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

class TestServicePieces : public QObject
{
    Q_OBJECT

private slots:
    void notifyAddress_data();
    void notifyAddress();
    void messageLine_data();
    void messageLine();
    void journalDetection_data();
    void journalDetection();
};

void TestServicePieces::notifyAddress_data()
{
    QTest::addColumn<QString>("socket");      // %1: a fresh path, %2: a fresh abstract name
    QTest::addColumn<QString>("watchdogPid"); // "self", "other" or empty
    QTest::addColumn<bool>("active");
    QTest::addColumn<int>("watchdogMs");
    QTest::newRow("abstract name") << "@%2"
                                   << "" << true << 3000;
    QTest::newRow("path, watchdog for this process") << "%1"
                                                     << "self" << true << 3000;
    QTest::newRow("watchdog for another process") << "@%2"
                                                  << "other" << true << 0;
    QTest::newRow("relative path") << "notify.sock"
                                   << "" << false << 0;
    QTest::newRow("unset") << ""
                           << "" << false << 0;
}

void TestServicePieces::notifyAddress()
{
    QFETCH(QString, socket);
    QFETCH(QString, watchdogPid);
    QFETCH(bool, active);
    QFETCH(int, watchdogMs);

    const QByteArray name = "tsl-notify-" + QByteArray::number(::getpid()) + '-' + QTest::currentDataTag();
    const QByteArray path = QDir::tempPath().toUtf8() + '/' + name;
    const bool abstract = socket.startsWith(QLatin1Char('@'));
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const QByteArray bound = abstract ? '\0' + name : path;
    std::memcpy(address.sun_path, bound.constData(), size_t(bound.size()));
    ::unlink(path.constData());
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address),
                    socklen_t(offsetof(sockaddr_un, sun_path) + size_t(bound.size()))),
             0);

    qputenv("NOTIFY_SOCKET", QString(socket)
                                 .replace(QLatin1String("%1"), QString::fromUtf8(path))
                                 .replace(QLatin1String("%2"), QString::fromUtf8(name))
                                 .toUtf8());
    qputenv("WATCHDOG_USEC", "3000000");
    if (watchdogPid.isEmpty())
        qunsetenv("WATCHDOG_PID");
    else
        qputenv("WATCHDOG_PID", QByteArray::number(watchdogPid == QLatin1String("self") ? ::getpid() : 1));
    if (socket.isEmpty())
        qunsetenv("NOTIFY_SOCKET");
    ServiceNotifier notifier;
    QCOMPARE(notifier.isActive(), active);
    QCOMPARE(notifier.watchdogTimeoutMs(), watchdogMs);

    // A status text is one assignment, whatever it holds.
    QCOMPARE(notifier.notify("READY=1"), active);
    notifier.setStatus(QStringLiteral("two\nlines"));
    char buffer[256];
    QList<QByteArray> received;
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
        received.append(QByteArray(buffer, int(n)));
    const QList<QByteArray> expected{"READY=1", "STATUS=two lines"};
    QCOMPARE(received, active ? expected : QList<QByteArray>());
    ::close(fd);
    ::unlink(path.constData());
}

void TestServicePieces::messageLine_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("category");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("journal");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("warning to the journal") << int(QtWarningMsg) << QByteArray("tsl.cloud") << "lost" << true
                                            << QByteArray("<4>tsl.cloud: lost\n");
    QTest::newRow("every priority: critical")
        << int(QtCriticalMsg) << QByteArray("tsl.outbox") << "x" << true << QByteArray("<3>tsl.outbox: x\n");
    QTest::newRow("every priority: info")
        << int(QtInfoMsg) << QByteArray("default") << "x" << true << QByteArray("<6>x\n");
    QTest::newRow("every priority: debug")
        << int(QtDebugMsg) << QByteArray("tsl.mqtt") << "x" << true << QByteArray("<7>tsl.mqtt: x\n");
    QTest::newRow("terminal: no priority")
        << int(QtWarningMsg) << QByteArray("default") << "plain" << false << QByteArray("plain\n");
    QTest::newRow("line breaks folded")
        << int(QtWarningMsg) << QByteArray("tsl.runner") << "one\n  two\r\nthree\n"
        << true << QByteArray("<4>tsl.runner: one | two | three\n");
    QTest::newRow("key withheld")
        << int(QtCriticalMsg) << QByteArray("tsl.cloud")
        << "bad reply: -----BEGIN PRIVATE KEY-----\nMIIEv\n-----END PRIVATE KEY-----\nend" << true
        << QByteArray("<3>tsl.cloud: bad reply: [PRIVATE KEY withheld] | end\n");
    QTest::newRow("cut-off key withheld")
        << int(QtCriticalMsg) << QByteArray("tsl.cloud") << "-----BEGIN RSA PRIVATE KEY-----\nMIIE" << false
        << QByteArray("tsl.cloud: [RSA PRIVATE KEY withheld]\n");
}

void TestServicePieces::messageLine()
{
    QFETCH(int, type);
    QFETCH(QByteArray, category);
    QFETCH(QString, message);
    QFETCH(bool, journal);
    QFETCH(QByteArray, line);
    QCOMPARE(JournalLog::format(QtMsgType(type), category.constData(), message, journal), line);
}

void TestServicePieces::journalDetection_data()
{
    QTest::addColumn<QString>("stream"); // %1 %2: standard error's device and inode
    QTest::addColumn<bool>("journal");
    QTest::newRow("standard error's own") << "%1:%2" << true;
    QTest::newRow("another inode") << "%1:1%2" << false;
    QTest::newRow("garbage") << "journal" << false;
    QTest::newRow("unset") << "" << false;
}

void TestServicePieces::journalDetection()
{
    QFETCH(QString, stream);
    QFETCH(bool, journal);
    struct stat info = {};
    QCOMPARE(::fstat(STDERR_FILENO, &info), 0);
    if (stream.isEmpty())
        qunsetenv("JOURNAL_STREAM");
    else
        qputenv("JOURNAL_STREAM", QString(stream)
                                      .replace(QLatin1String("%1"), QString::number(qulonglong(info.st_dev)))
                                      .replace(QLatin1String("%2"), QString::number(qulonglong(info.st_ino)))
                                      .toUtf8());
    QCOMPARE(JournalLog::stderrIsJournal(), journal);
}

QTEST_GUILESS_MAIN(TestServicePieces)
#include "test_servicepieces.moc"
