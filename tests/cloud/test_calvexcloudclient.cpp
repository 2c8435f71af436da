#include "appidentity.h"
#include "calvexcloudclient.h"
#include "fakemqttbroker.h"
#include "mosquittobroker.h"
#include "mosquittosubscriber.h"
#include "settingskeys.h"
#include "testpki.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QSslKey>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {
struct Pem
{
    QByteArray certificate;
    QByteArray key;
};

// A throwaway RSA key and self-signed certificate made with openssl.
Pem makeCredentials(const QString &commonName, bool traditionalKey = false)
{
    QTemporaryDir dir;
    const QString key = dir.filePath(QStringLiteral("k.pem"));
    const QString cert = dir.filePath(QStringLiteral("c.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                                              "-out", cert, "-days", "2", "-subj", "/CN=" + commonName});
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
        return {};
    if (traditionalKey) {
        openssl.start(QStringLiteral("openssl"), {"rsa", "-in", key, "-out", key, "-traditional"});
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
            return {};
    }
    QFile k(key), c(cert);
    if (!k.open(QIODevice::ReadOnly) || !c.open(QIODevice::ReadOnly))
        return {};
    return {c.readAll(), k.readAll()};
}

QString credentialDir()
{
    return QStandardPaths::standardLocations(QStandardPaths::AppDataLocation).value(0);
}

QString credentialPath(const char *name)
{
    return credentialDir() + QLatin1Char('/') + QLatin1String(name);
}

QByteArray fileContent(const char *name)
{
    QFile file(credentialPath(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int mode(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Stores a client identity of the test CA as the gateway's credentials.
bool storeTestIdentity(CalvexCloudClient &client, const QString &commonName)
{
    const TestPki::Identity id = TestPki::instance().client(commonName);
    return !id.isNull() && client.storeCredentials(readAll(id.certPath), readAll(id.keyPath));
}

bool invoke(QObject *object, const char *slot, QGenericArgument arg)
{
    return QMetaObject::invokeMethod(object, slot, Qt::DirectConnection, arg);
}
} // namespace

class TestCalvexCloudClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void noCredentials();
    void storeWritesPrivateEncryptedFiles();
    void storeChecksBothBeforeWriting();
    void storeKeepsPreviousPairWhenWriteFails();
    void statusOfDamagedFiles();
    void exportImportRoundTrip();
    void importRejectsBadInputAndFailedWrites();

    void receivedTopics();
    void publishedTopics();
    void errorTexts_data();
    void errorTexts();
    void connectionSettings();
    void compiledCaBundle();
    void stopWhileHandshakeHangs();

    void brokerRoundTrip();
    void reconnectAfterBrokerCrash();
    void reconnectNowSkipsTheRetryWait();
    void refusals();
    void tlsFailuresNameTheirReasonOnce_data();
    void tlsFailuresNameTheirReasonOnce();
    void gracefulStop();
    void pipelinedReportsStayInOrder();

private:
    Pem m_pem;
    Pem m_other;
};

void TestCalvexCloudClient::initTestCase()
{
    setApplicationIdentity();
    m_pem = makeCredentials(QStringLiteral("gateway_200_5521_9"), true);
    m_other = makeCredentials(QStringLiteral("gateway_200_7000_1"));
    QVERIFY(!m_pem.key.isEmpty() && !m_pem.certificate.isEmpty());
    QVERIFY(!m_other.key.isEmpty() && !m_other.certificate.isEmpty());
    QVERIFY2(TestPki::instance().isValid(), qPrintable(TestPki::instance().errorString()));
    // The brokers of these tests present certificates of the test CA.
    qputenv("TSL_GATE_CA_BUNDLE", QFile::encodeName(TestPki::instance().caPath()));
}

void TestCalvexCloudClient::init()
{
    // Start every case without a credential directory at all.
    QDir(credentialDir()).removeRecursively();
}

void TestCalvexCloudClient::noCredentials()
{
    CalvexCloudClient client;
    QCOMPARE(client.lastError(), QStringLiteral("no error"));
    QCOMPARE(client.keyStatus(), CalvexCloudClient::FileMissing);
    QCOMPARE(client.certStatus(), CalvexCloudClient::FileMissing);
    QVERIFY(client.exportKey().isEmpty());
    QVERIFY(client.exportCertificate().isEmpty());

    // The first operation creates the directory, private to the user.
    QVERIFY(QFileInfo(credentialDir()).isDir());
    QCOMPARE(mode(credentialDir()), 0700);

    // Refusals before any connection starts are reported as failures too, every time.
    QSignalSpy failures(&client, &CalvexCloudClient::connectionFailed);
    QVERIFY(!client.connectToBroker(QString(), 300, QStringLiteral("127.0.0.1"), 1));
    QCOMPARE(client.lastError(), QStringLiteral("clientid cannot be empty"));
    QVERIFY(!client.connectToBroker(QStringLiteral("gw"), 300, QStringLiteral("127.0.0.1"), 1));
    QCOMPARE(client.lastError(), QStringLiteral("Key is missing / invalid"));
    QVERIFY(!client.connectToBroker(QStringLiteral("gw"), 300, QStringLiteral("127.0.0.1"), 1));
    QCOMPARE(failures.size(), 3);
    QCOMPARE(failures.last().value(0).toString(), QStringLiteral("Key is missing / invalid"));
    QVERIFY(!client.findChild<QMqttConnection *>());
    QVERIFY(!client.connected());

    client.removeCredentials(); // nothing to remove is no error
    QCOMPARE(client.keyStatus(), CalvexCloudClient::FileMissing);
}

void TestCalvexCloudClient::storeWritesPrivateEncryptedFiles()
{
    CalvexCloudClient client;
    QVERIFY(client.storeCredentials(m_pem.certificate, m_pem.key));
    QCOMPARE(client.keyStatus(), CalvexCloudClient::Ok);
    QCOMPARE(client.certStatus(), CalvexCloudClient::Ok);
    QCOMPARE(mode(credentialDir()), 0700);
    QCOMPARE(mode(credentialPath("tsgatew.key")), 0600);
    QCOMPARE(mode(credentialPath("tsgatew.cert")), 0600);

    // The key is kept encrypted, and only the built-in pass phrase opens it.
    const QByteArray keyFile = fileContent("tsgatew.key");
    QVERIFY(keyFile.contains("ENCRYPTED"));
    QVERIFY(QSslKey(keyFile, QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey).isNull());
    QVERIFY(QSslKey(keyFile, QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey, "wrong").isNull());
    QCOMPARE(QSslCertificate(fileContent("tsgatew.cert")), QSslCertificate(m_pem.certificate));

    // Both a PKCS#1 and a PKCS#8 key from the registrar are accepted.
    QVERIFY(client.storeCredentials(m_other.certificate, m_other.key));
    QCOMPARE(client.keyStatus(), CalvexCloudClient::Ok);
    QCOMPARE(QSslCertificate(fileContent("tsgatew.cert")), QSslCertificate(m_other.certificate));
    QCOMPARE(client.lastError(), QStringLiteral("no error"));
}

void TestCalvexCloudClient::storeChecksBothBeforeWriting()
{
    CalvexCloudClient client;
    QVERIFY(client.storeCredentials(m_pem.certificate, m_pem.key));
    const QByteArray key = fileContent("tsgatew.key");
    const QByteArray cert = fileContent("tsgatew.cert");

    QVERIFY(!client.storeCredentials(m_other.certificate, "-----BEGIN RSA PRIVATE KEY-----\ngarbage\n"));
    QCOMPARE(client.lastError(), QStringLiteral("Key is invalid"));
    // A good key with a bad certificate must not leave a new key next to the old certificate.
    QVERIFY(!client.storeCredentials("not a certificate", m_other.key));
    QCOMPARE(client.lastError(), QStringLiteral("Invalid certificate file"));
    QVERIFY(!client.storeCredentials(m_other.key, m_other.key));
    QCOMPARE(client.lastError(), QStringLiteral("Invalid certificate file"));
    QVERIFY(!client.storeCredentials(QByteArray(), QByteArray()));
    QCOMPARE(client.lastError(), QStringLiteral("Key is invalid"));

    QCOMPARE(fileContent("tsgatew.key"), key);
    QCOMPARE(fileContent("tsgatew.cert"), cert);
}

void TestCalvexCloudClient::storeKeepsPreviousPairWhenWriteFails()
{
    CalvexCloudClient client;
    QVERIFY(client.storeCredentials(m_pem.certificate, m_pem.key));
    const QByteArray key = fileContent("tsgatew.key");

    // The certificate cannot be written (its path is taken by a directory): the key stays the old one.
    QVERIFY(QFile::remove(credentialPath("tsgatew.cert")));
    QVERIFY(QDir().mkpath(credentialPath("tsgatew.cert")));
    QVERIFY(!client.storeCredentials(m_other.certificate, m_other.key));
    QCOMPARE(client.lastError(), QStringLiteral("Cannot save the certificate to disk"));
    QCOMPARE(fileContent("tsgatew.key"), key);

    // Without an earlier key, a failed certificate leaves no lone key behind.
    QVERIFY(QFile::remove(credentialPath("tsgatew.key")));
    QVERIFY(!client.storeCredentials(m_other.certificate, m_other.key));
    QCOMPARE(client.keyStatus(), CalvexCloudClient::FileMissing);

    // The key cannot be written: the certificate is not touched either.
    QVERIFY(QDir(credentialPath("tsgatew.cert")).removeRecursively());
    QVERIFY(QDir().mkpath(credentialPath("tsgatew.key")));
    QVERIFY(!client.storeCredentials(m_other.certificate, m_other.key));
    QCOMPARE(client.lastError(), QStringLiteral("Cannot save the key to disk"));
    QCOMPARE(client.certStatus(), CalvexCloudClient::FileMissing);
    QVERIFY(QDir(credentialDir()).entryList(QDir::Files | QDir::Hidden).isEmpty()); // no temporary left
}

void TestCalvexCloudClient::statusOfDamagedFiles()
{
    CalvexCloudClient client;
    QVERIFY(client.storeCredentials(m_pem.certificate, m_pem.key));

    // Under another pass phrase, or not a key at all.
    QSslKey plain(m_pem.key, QSsl::Rsa);
    QFile key(credentialPath("tsgatew.key"));
    QVERIFY(key.open(QIODevice::WriteOnly));
    key.write(plain.toPem("another pass phrase"));
    key.close();
    QCOMPARE(client.keyStatus(), CalvexCloudClient::CryptoInv);
    QVERIFY(!client.connectToBroker(QStringLiteral("gw"), 300, QStringLiteral("127.0.0.1"), 1));
    QCOMPARE(client.lastError(), QStringLiteral("Key is missing / invalid"));
    QVERIFY(key.open(QIODevice::WriteOnly));
    key.write(m_pem.certificate);
    key.close();
    QCOMPARE(client.keyStatus(), CalvexCloudClient::CryptoInv);
    QVERIFY(client.exportKey().isEmpty());

    // Exists but cannot be opened (a directory: permission bits do not stop root).
    QVERIFY(key.remove());
    QVERIFY(QDir().mkpath(credentialPath("tsgatew.key")));
    QCOMPARE(client.keyStatus(), CalvexCloudClient::FileCorrupt);
    QVERIFY(QDir(credentialPath("tsgatew.key")).removeRecursively());

    // A good key with a damaged certificate.
    QVERIFY(client.storeCredentials(m_pem.certificate, m_pem.key));
    QFile cert(credentialPath("tsgatew.cert"));
    QVERIFY(cert.open(QIODevice::WriteOnly));
    cert.write(m_pem.certificate.left(m_pem.certificate.size() / 2));
    cert.close();
    QCOMPARE(client.certStatus(), CalvexCloudClient::CryptoInv);
    QVERIFY(client.exportCertificate().isEmpty());
    QVERIFY(!client.connectToBroker(QStringLiteral("gw"), 300, QStringLiteral("127.0.0.1"), 1));
    QCOMPARE(client.lastError(), QStringLiteral("Certificate is missing / invalid"));
    QVERIFY(cert.remove());
    QVERIFY(QDir().mkpath(credentialPath("tsgatew.cert")));
    QCOMPARE(client.certStatus(), CalvexCloudClient::FileCorrupt);
}

void TestCalvexCloudClient::exportImportRoundTrip()
{
    CalvexCloudClient client;
    QVERIFY(client.storeCredentials(m_pem.certificate, m_pem.key));
    const QByteArray certDer = client.exportCertificate();
    const QByteArray keyDer = client.exportKey();
    QCOMPARE(QSslCertificate(certDer, QSsl::Der), QSslCertificate(m_pem.certificate));
    // The exported key is plain DER: a backup does not depend on the built-in pass phrase.
    QCOMPARE(QSslKey(keyDer, QSsl::Rsa, QSsl::Der), QSslKey(m_pem.key, QSsl::Rsa));

    client.removeCredentials();
    QCOMPARE(client.keyStatus(), CalvexCloudClient::FileMissing);
    QCOMPARE(client.certStatus(), CalvexCloudClient::FileMissing);

    QVERIFY(client.importCertificate(certDer));
    QVERIFY(client.importKey(keyDer));
    QCOMPARE(client.keyStatus(), CalvexCloudClient::Ok);
    QCOMPARE(client.certStatus(), CalvexCloudClient::Ok);
    QCOMPARE(mode(credentialPath("tsgatew.key")), 0600);
    QCOMPARE(mode(credentialPath("tsgatew.cert")), 0600);
    QVERIFY(fileContent("tsgatew.key").contains("ENCRYPTED"));
    QCOMPARE(client.exportCertificate(), certDer);
    QCOMPARE(client.exportKey(), keyDer);
}

void TestCalvexCloudClient::importRejectsBadInputAndFailedWrites()
{
    CalvexCloudClient client;
    QVERIFY(client.storeCredentials(m_pem.certificate, m_pem.key));
    const QByteArray key = fileContent("tsgatew.key");
    const QByteArray cert = fileContent("tsgatew.cert");
    const QByteArray otherCertDer = QSslCertificate(m_other.certificate).toDer();
    const QByteArray otherKeyDer = QSslKey(m_other.key, QSsl::Rsa).toDer();

    QVERIFY(!client.importKey(QByteArray("\x30\x82\x01\x00 not a key", 14)));
    QVERIFY(!client.importKey(otherCertDer));
    QVERIFY(!client.importKey(m_other.key)); // PEM is not DER
    QVERIFY(!client.importCertificate(otherKeyDer));
    QVERIFY(!client.importCertificate(QByteArray()));
    QCOMPARE(fileContent("tsgatew.key"), key);
    QCOMPARE(fileContent("tsgatew.cert"), cert);

    // A write that fails is reported as such.
    client.removeCredentials();
    QVERIFY(QDir().mkpath(credentialPath("tsgatew.key")));
    QVERIFY(QDir().mkpath(credentialPath("tsgatew.cert")));
    QVERIFY(!client.importKey(otherKeyDer));
    QVERIFY(!client.importCertificate(otherCertDer));
}

void TestCalvexCloudClient::receivedTopics()
{
    CalvexCloudClient client;
    QSignalSpy received(&client, &CalvexCloudClient::messageReceived);

    const auto deliver = [&](const QString &topic) {
        MqttMessage message{topic, QByteArrayLiteral("{\"cmd\":\"reset\"}"), 0};
        return invoke(&client, "client_received", Q_ARG(MqttMessage, message));
    };
    QVERIFY(deliver(QStringLiteral("things/vgl5_1_W1_12/update")));
    QVERIFY(deliver(QStringLiteral("things/x/y/update")));
    QCOMPARE(received.count(), 2);
    QCOMPARE(received.at(0).at(0).toString(), QStringLiteral("vgl5_1_W1_12"));
    QCOMPARE(received.at(0).at(1).toByteArray(), QByteArrayLiteral("{\"cmd\":\"reset\"}"));
    QCOMPARE(received.at(1).at(0).toString(), QStringLiteral("x/y"));
    QCOMPARE(client.lastError(), QStringLiteral("no error"));

    // Only whole topics of the update form are accepted.
    for (const char *topic :
         {"things/x/state", "xthings/a/update", "things/a/update/more", "things/a/updates"}) {
        QVERIFY(deliver(QLatin1String(topic)));
        QCOMPARE(client.lastError(),
                 QStringLiteral("Received message from invalid topic ") + QLatin1String(topic));
    }
    QCOMPARE(received.count(), 2);
}

void TestCalvexCloudClient::publishedTopics()
{
    CalvexCloudClient client;
    QSignalSpy published(&client, &CalvexCloudClient::messagePublished);
    const auto acknowledge = [&](const QString &topic) {
        return invoke(&client, "client_published", Q_ARG(MqttMessage, (MqttMessage{topic, "{}", 1})));
    };
    QVERIFY(acknowledge(QStringLiteral("things/gateway_200_5521_9/state")));
    QVERIFY(acknowledge(QStringLiteral("things/a/update")));
    QVERIFY(acknowledge(QStringLiteral("other/a/state")));
    QCOMPARE(published.count(), 1);
    QCOMPARE(published.at(0).at(0).toString(), QStringLiteral("gateway_200_5521_9"));
}

void TestCalvexCloudClient::errorTexts_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << "unknown";
    QTest::newRow("1") << 1 << "connection refused";
    QTest::newRow("2") << 2 << "connection closed by remote host";
    QTest::newRow("6") << 6 << "timeout";
    QTest::newRow("13") << 13 << "authentication required";
    QTest::newRow("14") << 14 << "handshake failed";
    QTest::newRow("15") << 15 << "connection refused";
    QTest::newRow("21") << 21 << "ssl error";
    QTest::newRow("23") << 23 << "temporary error";
    QTest::newRow("24") << 24 << "unknown";
    QTest::newRow("65535") << 65535 << "unknown";
    QTest::newRow("65536") << 65536 << "unacceptable protocol version";
    QTest::newRow("65537") << 65537 << "identifier rejected";
    QTest::newRow("65538") << 65538 << "server unavailable";
    QTest::newRow("65540") << 65540 << "not authorized";
    QTest::newRow("65541") << 65541 << "unknown";
}

void TestCalvexCloudClient::errorTexts()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    CalvexCloudClient client;
    QVERIFY(invoke(&client, "client_error",
                   Q_ARG(QMqttConnection::ClientError, QMqttConnection::ClientError(code))));
    QCOMPARE(client.lastError(), text);
    QCoreApplication::processEvents(); // a queued stop without a connection does nothing
}

void TestCalvexCloudClient::connectionSettings()
{
    CalvexCloudClient client;
    QVERIFY(client.storeCredentials(m_pem.certificate, m_pem.key));
    QTcpServer closed; // a port that is surely not listening: take one and close it
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();

    QVERIFY(
        client.connectToBroker(QStringLiteral("gateway_200_5521_9"), 0, QStringLiteral("127.0.0.1"), port));
    QMqttConnection *mqtt = client.findChild<QMqttConnection *>();
    QVERIFY(mqtt);
    QCOMPARE(mqtt->keepAlive(), quint16(120));
    QCOMPARE(mqtt->clientId(), QStringLiteral("gateway_200_5521_9"));
    QCOMPARE(mqtt->username(), QStringLiteral("gateway_200_5521_9"));
    QCOMPARE(mqtt->hostName(), QStringLiteral("127.0.0.1"));
    QCOMPARE(mqtt->port(), port);
    QCOMPARE(mqtt->autoReconnectInterval(), 10000);
    QVERIFY(mqtt->autoReconnect());
    QVERIFY(mqtt->cleanSession());
    // (Replaced below only after its name lookup: an aborted lookup leaks inside Qt 5's QHostInfo.)
    QTRY_VERIFY(mqtt->socketState() != QAbstractSocket::HostLookupState);

    // A keep-alive beyond 16 bits is capped, not wrapped around (86400 would become 20864).
    QPointer<QMqttConnection> first = mqtt;
    QVERIFY(client.connectToBroker(QStringLiteral("gw"), 86400, QStringLiteral("127.0.0.1"), port));
    QTRY_VERIFY(!first);
    const QList<QMqttConnection *> all = client.findChildren<QMqttConnection *>();
    QCOMPARE(all.size(), 1);
    QCOMPARE(all.first()->keepAlive(), quint16(65535));
    QTRY_VERIFY(all.first()->socketState() != QAbstractSocket::HostLookupState);
    QVERIFY(client.connectToBroker(QStringLiteral("gw"), -5, QStringLiteral("127.0.0.1"), port));
    QTRY_COMPARE(client.findChildren<QMqttConnection *>().size(), 1);
    QCOMPARE(client.findChild<QMqttConnection *>()->keepAlive(), quint16(120));

    // The connection is refused; the client keeps trying and reports the failure.
    QTRY_COMPARE(client.lastError(), QStringLiteral("connection refused"));
    QVERIFY(!client.connected());
    QVERIFY(client.findChild<QMqttConnection *>());
}

void TestCalvexCloudClient::compiledCaBundle()
{
    CalvexCloudClient client;
    QVERIFY(client.storeCredentials(m_pem.certificate, m_pem.key));
    QVERIFY(client.connectToBroker(QStringLiteral("gw"), 30, QStringLiteral("127.0.0.1"), 1));
    QFile bundle(QStringLiteral(":/cacerts/api.calvex.cloud.ca"));
    QVERIFY(bundle.open(QIODevice::ReadOnly));
    QVERIFY(!QSslCertificate::fromData(bundle.readAll(), QSsl::Pem).isEmpty());
    client.stopClient();
}

void TestCalvexCloudClient::stopWhileHandshakeHangs()
{
    // A listener that never answers: the TCP handshake completes, the TLS handshake never does.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    silent.pauseAccepting();

    CalvexCloudClient client;
    QVERIFY(client.storeCredentials(m_pem.certificate, m_pem.key));
    QSignalSpy connectivity(&client, &CalvexCloudClient::connectivityChanged);
    client.publish(QStringLiteral("t"), QJsonObject{{"a", 1}});
    QVERIFY(
        client.connectToBroker(QStringLiteral("gw"), 30, QStringLiteral("127.0.0.1"), silent.serverPort()));
    QMqttConnection *mqtt = client.findChild<QMqttConnection *>();
    QVERIFY(mqtt);
    QTRY_VERIFY(mqtt->socketState() != QAbstractSocket::UnconnectedState &&
                mqtt->socketState() != QAbstractSocket::HostLookupState);

    QElapsedTimer timer;
    timer.start();
    client.stopClient();
    // The stop procedure waits at most 10 x 250 ms; the bound only tells that from a hang, with
    // room for a loaded machine.
    QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(!client.connected());
    QCOMPARE(connectivity.count(), 1);
    QCOMPARE(connectivity.at(0).at(0).toBool(), false);
    client.stopClient(); // a second stop has nothing left to do
    QCOMPARE(connectivity.count(), 1);
}

void TestCalvexCloudClient::brokerRoundTrip()
{
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    MosquittoSubscriber states(broker, QStringLiteral("things/+/state"));
    QVERIFY2(states.waitForSubscribed(), qPrintable(states.transcript()));

    CalvexCloudClient client;
    QVERIFY(storeTestIdentity(client, QStringLiteral("gateway_200_5521_9")));
    QSignalSpy connectivity(&client, &CalvexCloudClient::connectivityChanged);
    QSignalSpy received(&client, &CalvexCloudClient::messageReceived);
    QSignalSpy published(&client, &CalvexCloudClient::messagePublished);

    // Remembered and queued while offline, in order.
    client.subscribe(QStringLiteral("vgl5_1_W1_12"));
    client.subscribe(QStringLiteral("vgl5_1_W1_12"));
    for (int n = 1; n <= 3; ++n)
        client.publish(QStringLiteral("thx9_1_A1_7"), QJsonObject{{"n", n}, {"unit", "C"}});

    QVERIFY(client.connectToBroker(QStringLiteral("gateway_200_5521_9"), 30, broker.host(), broker.port()));
    QMqttConnection *mqtt = client.findChild<QMqttConnection *>();
    QVERIFY(mqtt);
    QSignalSpy subscribed(mqtt, &QMqttConnection::subscribed);
    QTRY_VERIFY_WITH_TIMEOUT(client.connected(), 10000);
    QCOMPARE(connectivity.count(), 1);
    QCOMPARE(connectivity.at(0).at(0).toBool(), true);

    QVERIFY2(states.waitForLines(3), qPrintable(states.transcript()));
    const QString expected = QStringLiteral("things/thx9_1_A1_7/state {\"n\":%1,\"unit\":\"C\"}");
    QCOMPARE(states.lines(), (QStringList{expected.arg(1), expected.arg(2), expected.arg(3)}));
    QTRY_COMPARE(published.count(), 3);
    QCOMPARE(published.at(2).at(0).toString(), QStringLiteral("thx9_1_A1_7"));

    // One subscription for the tid given twice; an update published on it arrives with its tid.
    QTRY_COMPARE(subscribed.count(), 1);
    QCOMPARE(subscribed.at(0).at(0).toString(), QStringLiteral("things/vgl5_1_W1_12/update"));
    QVERIFY(broker.publish(QStringLiteral("things/vgl5_1_W1_12/update"), "{\"cmd\":\"reset\"}"));
    QTRY_COMPARE(received.count(), 1);
    QCOMPARE(received.at(0).at(0).toString(), QStringLiteral("vgl5_1_W1_12"));
    QCOMPARE(received.at(0).at(1).toByteArray(), QByteArrayLiteral("{\"cmd\":\"reset\"}"));

    // Connected with an empty queue: straight out. Subscribing while connected: at once.
    client.publish(QStringLiteral("gateway_200_5521_9"), QByteArrayLiteral("{\"up\":true}"));
    QVERIFY(states.waitForLines(4));
    QCOMPARE(states.lines().at(3), QStringLiteral("things/gateway_200_5521_9/state {\"up\":true}"));
    client.subscribe(QStringLiteral("thx9_1_A1_7"));
    QTRY_COMPARE(subscribed.count(), 2);

    // Unsubscribed topics deliver nothing more.
    client.unsubscribe(QStringLiteral("vgl5_1_W1_12"));
    QSignalSpy unsubscribed(mqtt, &QMqttConnection::unsubscribed);
    QTRY_COMPARE(unsubscribed.count(), 1);
    QVERIFY(broker.publish(QStringLiteral("things/vgl5_1_W1_12/update"), "{}"));
    QVERIFY(broker.publish(QStringLiteral("things/thx9_1_A1_7/update"), "{}"));
    QTRY_COMPARE(received.count(), 2);
    QCOMPARE(received.at(1).at(0).toString(), QStringLiteral("thx9_1_A1_7"));
}

void TestCalvexCloudClient::reconnectAfterBrokerCrash()
{
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    CalvexCloudClient client;
    QVERIFY(storeTestIdentity(client, QStringLiteral("gateway_200_5521_9")));
    QSignalSpy connectivity(&client, &CalvexCloudClient::connectivityChanged);
    QSignalSpy received(&client, &CalvexCloudClient::messageReceived);
    client.subscribe(QStringLiteral("vgl5_1_W1_12"));
    QVERIFY(client.connectToBroker(QStringLiteral("gateway_200_5521_9"), 30, broker.host(), broker.port()));
    QMqttConnection *mqtt = client.findChild<QMqttConnection *>();
    QSignalSpy subscribed(mqtt, &QMqttConnection::subscribed);
    QTRY_VERIFY_WITH_TIMEOUT(client.connected(), 10000);
    QTRY_COMPARE(subscribed.count(), 1);

    broker.kill();
    QTRY_VERIFY_WITH_TIMEOUT(!client.connected(), 5000);
    QTRY_COMPARE(connectivity.last().at(0).toBool(), false);
    for (int n = 1; n <= 3; ++n)
        client.publish(QStringLiteral("thx9_1_A1_7"), QJsonObject{{"n", n}});

    QVERIFY2(broker.restart(), qPrintable(broker.errorString()));
    MosquittoSubscriber states(broker, QStringLiteral("things/+/state"));
    QVERIFY2(states.waitForSubscribed(), qPrintable(states.transcript()));

    // The library retries every 10 s; the topics are subscribed again and the queue drains in order.
    QTRY_VERIFY_WITH_TIMEOUT(client.connected(), 20000);
    QCOMPARE(connectivity.last().at(0).toBool(), true);
    QVERIFY2(states.waitForLines(3), qPrintable(states.transcript()));
    QCOMPARE(states.lines(),
             (QStringList{"things/thx9_1_A1_7/state {\"n\":1}", "things/thx9_1_A1_7/state {\"n\":2}",
                          "things/thx9_1_A1_7/state {\"n\":3}"}));
    QTRY_COMPARE(subscribed.count(), 2);
    QVERIFY(broker.publish(QStringLiteral("things/vgl5_1_W1_12/update"), "{\"cmd\":\"keepalive\"}"));
    QTRY_COMPARE(received.count(), 1);
    QCOMPARE(received.at(0).at(0).toString(), QStringLiteral("vgl5_1_W1_12"));
}

// After a suspend: a new attempt at once instead of the next automatic retry, and a live session
// is replaced by a fresh one with the subscriptions renewed.
void TestCalvexCloudClient::reconnectNowSkipsTheRetryWait()
{
    CalvexCloudClient client;
    QVERIFY(!client.reconnectNow()); // never started: nothing to restart
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    QVERIFY(storeTestIdentity(client, QStringLiteral("gateway_200_5521_9")));
    QSignalSpy connectivity(&client, &CalvexCloudClient::connectivityChanged);
    client.subscribe(QStringLiteral("vgl5_1_W1_12"));
    QVERIFY(client.connectToBroker(QStringLiteral("gateway_200_5521_9"), 30, broker.host(), broker.port()));
    QMqttConnection *mqtt = client.findChild<QMqttConnection *>();
    QSignalSpy subscribed(mqtt, &QMqttConnection::subscribed);
    QTRY_VERIFY_WITH_TIMEOUT(client.connected(), 10000);
    QTRY_COMPARE(subscribed.count(), 1);

    QVERIFY(client.reconnectNow());
    QCOMPARE(connectivity.last().at(0).toBool(), false);
    QTRY_VERIFY_WITH_TIMEOUT(client.connected(), 10000);
    QTRY_COMPARE(subscribed.count(), 2);

    broker.kill();
    QTRY_VERIFY_WITH_TIMEOUT(!client.connected(), 5000);
    QTRY_COMPARE(mqtt->socketState(), QAbstractSocket::UnconnectedState); // waiting for the retry
    QVERIFY2(broker.restart(), qPrintable(broker.errorString()));
    QVERIFY(client.reconnectNow());
    QVERIFY(mqtt->socketState() != QAbstractSocket::UnconnectedState);
    QTRY_VERIFY_WITH_TIMEOUT(client.connected(), 10000);
}

void TestCalvexCloudClient::refusals()
{
    // Not authorized (CONNACK 5) ends the attempts; server unavailable (CONNACK 3) does not.
    FakeMqttBroker notAuthorized;
    notAuthorized.setReturnCode(5);
    QVERIFY(notAuthorized.start());
    FakeMqttBroker unavailable;
    unavailable.setReturnCode(3);
    QVERIFY(unavailable.start());

    CalvexCloudClient refused;
    QVERIFY(storeTestIdentity(refused, QStringLiteral("gateway_200_5521_9")));
    CalvexCloudClient retrying;
    QSignalSpy refusedConnectivity(&refused, &CalvexCloudClient::connectivityChanged);

    QVERIFY(
        refused.connectToBroker(QStringLiteral("gw"), 30, QStringLiteral("localhost"), notAuthorized.port()));
    QVERIFY(
        retrying.connectToBroker(QStringLiteral("gw"), 30, QStringLiteral("localhost"), unavailable.port()));
    QTRY_VERIFY_WITH_TIMEOUT(notAuthorized.connectPackets() == 1 && unavailable.connectPackets() == 1, 10000);
    QTRY_VERIFY(!refused.findChild<QMqttConnection *>());
    QCOMPARE(refusedConnectivity.count(), 1);
    QCOMPARE(refusedConnectivity.at(0).at(0).toBool(), false);
    QCOMPARE(refused.lastError(), QStringLiteral("not authorized"));
    QCOMPARE(retrying.lastError(), QStringLiteral("server unavailable"));
    QVERIFY(retrying.findChild<QMqttConnection *>());

    QTRY_VERIFY_WITH_TIMEOUT(unavailable.connectPackets() >= 2, 15000);
    QCOMPARE(notAuthorized.connectPackets(), 1);
    QCOMPARE(notAuthorized.connectionCount(), 1);
}

void TestCalvexCloudClient::tlsFailuresNameTheirReasonOnce_data()
{
    QTest::addColumn<int>("server");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("retry");
    QTest::newRow("expired, retried")
        << int(TestPki::Expired) << "handshake failed: certificate has expired" << true;
    QTest::newRow("another CA") << int(TestPki::OtherCa)
                                << "handshake failed: unable to get local issuer certificate" << false;
    QTest::newRow("another host") << int(TestPki::WrongHost) << "handshake failed: hostname mismatch"
                                  << false;
}

void TestCalvexCloudClient::tlsFailuresNameTheirReasonOnce()
{
    QFETCH(int, server);
    QFETCH(QString, text);
    QFETCH(bool, retry);
    MosquittoBroker::Options options;
    options.certificate = TestPki::Server(server);
    MosquittoBroker broker(options);
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    CalvexCloudClient client;
    QVERIFY(storeTestIdentity(client, QStringLiteral("gateway_200_5521_9")));
    QSignalSpy failed(&client, &CalvexCloudClient::connectionFailed);
    QSignalSpy connectivity(&client, &CalvexCloudClient::connectivityChanged);

    QVERIFY(client.connectToBroker(QStringLiteral("gw"), 30, QStringLiteral("localhost"), broker.port()));
    QVERIFY(failed.wait(10000));
    QCOMPARE(failed.at(0).at(0).toString(), text);
    QCOMPARE(client.lastError(), text);
    if (retry) {
        // The library retries every 10 s and fails the same way: nothing new to report.
        QSignalSpy errors(client.findChild<QMqttConnection *>(), &QMqttConnection::error);
        QTRY_VERIFY_WITH_TIMEOUT(errors.count() >= 1, 15000);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(client.lastError(), text);
        // Asked to connect again, the user hears why once more.
        QVERIFY(client.connectToBroker(QStringLiteral("gw"), 30, QStringLiteral("localhost"), broker.port()));
        QVERIFY(failed.wait(10000));
        QCOMPARE(failed.at(1).at(0).toString(), text);
    }
    QVERIFY(!client.connected());
    for (const QList<QVariant> &change : connectivity)
        QVERIFY(!change.at(0).toBool());
}

void TestCalvexCloudClient::gracefulStop()
{
    FakeMqttBroker fake;
    QVERIFY(fake.start());
    CalvexCloudClient client;
    QVERIFY(storeTestIdentity(client, QStringLiteral("gateway_200_5521_9")));
    client.subscribe(QStringLiteral("x"));
    QVERIFY(client.connectToBroker(QStringLiteral("gw"), 30, QStringLiteral("localhost"), fake.port()));
    QTRY_VERIFY_WITH_TIMEOUT(client.connected(), 10000);
    QSignalSpy connectivity(&client, &CalvexCloudClient::connectivityChanged);
    client.publish(QStringLiteral("x"), QByteArrayLiteral("{}"));

    QElapsedTimer timer;
    timer.start();
    client.stopClient();
    QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(!client.connected());
    QCOMPARE(connectivity.count(), 1);
    QCOMPARE(connectivity.at(0).at(0).toBool(), false);
    QTRY_COMPARE(fake.disconnectPackets(), 1);
    QTRY_VERIFY(!client.findChild<QMqttConnection *>());

    // No reconnection follows a stop.
    QTest::qWait(300);
    QCOMPARE(fake.connectPackets(), 1);
}

// Reports go out ahead of their acknowledgements, at most Cloud/InFlight at once, in queue order;
// the broker acknowledges late and newest first. A connection dropped halfway loses none and
// reorders none: what was in flight goes again, from the oldest report not acknowledged.
void TestCalvexCloudClient::pipelinedReportsStayInOrder()
{
    constexpr int Reports = 500;
    constexpr int Window = 7;
    QSettings().setValue(Key::CloudInFlight, Window);
    FakeMqttBroker fake;
    fake.setHoldAcks(20);
    QVERIFY(fake.start());
    CalvexCloudClient client;
    QVERIFY(storeTestIdentity(client, QStringLiteral("gateway_200_5521_9")));
    for (int n = 0; n < Reports; ++n)
        client.publish(QStringLiteral("t"), QByteArray::number(n));
    QVERIFY(client.connectToBroker(QStringLiteral("gw"), 30, QStringLiteral("localhost"), fake.port()));
    QCOMPARE(client.inFlightLimit(), Window);
    QTRY_VERIFY_WITH_TIMEOUT(fake.publishes().value(0).size() >= Reports / 2, 20000);
    fake.dropClients();
    QVERIFY(fake.publishes().at(0).size() < Reports);
    QTRY_VERIFY(!client.connected());
    QVERIFY(client.reconnectNow());
    QTRY_VERIFY_WITH_TIMEOUT(client.outbox().count() == 0, 20000);
    QSettings().remove(Key::CloudInFlight);
    QCOMPARE(client.inFlight(), 0);
    QCOMPARE(fake.mostUnacknowledged(), Window);

    // Within a connection strictly ascending; across them nothing skipped.
    QCOMPARE(fake.publishes().size(), 2);
    int delivered = 0; // reports seen so far, 0 .. delivered - 1
    for (const QStringList &connection : fake.publishes()) {
        int previous = -1;
        for (const QString &line : connection) {
            QVERIFY2(line.startsWith(QLatin1String("things/t/state ")), qPrintable(line));
            const int n = line.mid(15).toInt();
            QVERIFY2(
                n > previous && n <= delivered,
                qPrintable(QStringLiteral("%1 after %2, %3 delivered").arg(n).arg(previous).arg(delivered)));
            previous = n;
            delivered = qMax(delivered, n + 1);
        }
    }
    QCOMPARE(delivered, Reports);
}

QTEST_GUILESS_MAIN(TestCalvexCloudClient)
#include "test_calvexcloudclient.moc"
