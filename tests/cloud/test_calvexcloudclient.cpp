#include "appidentity.h"
#include "calvexcloudclient.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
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
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "2",
                   "-subj", "/CN=" + commonName});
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

    QVERIFY(!client.connectToBroker(QString(), 300, QStringLiteral("127.0.0.1"), 1));
    QCOMPARE(client.lastError(), QStringLiteral("clientid cannot be empty"));
    QVERIFY(!client.connectToBroker(QStringLiteral("gw"), 300, QStringLiteral("127.0.0.1"), 1));
    QCOMPARE(client.lastError(), QStringLiteral("Key is missing / invalid"));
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

    QVERIFY(!client.importKey(QByteArray("\x30\x82\x01\x00 not a key", 16)));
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
    for (const char *topic : {"things/x/state", "xthings/a/update", "things/a/update/more", "things/a/updates"}) {
        QVERIFY(deliver(QLatin1String(topic)));
        QCOMPARE(client.lastError(), QStringLiteral("Received message from invalid topic ") + QLatin1String(topic));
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
    QTest::newRow("65538") << 65538 << "unknown";
    QTest::newRow("65540") << 65540 << "unknown";
    QTest::newRow("-1") << -1 << "unknown";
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

    QVERIFY(client.connectToBroker(QStringLiteral("gateway_200_5521_9"), 0, QStringLiteral("127.0.0.1"), port));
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

    // A keep-alive beyond 16 bits is capped, not wrapped around (86400 would become 20864).
    QPointer<QMqttConnection> first = mqtt;
    QVERIFY(client.connectToBroker(QStringLiteral("gw"), 86400, QStringLiteral("127.0.0.1"), port));
    QTRY_VERIFY(!first);
    const QList<QMqttConnection *> all = client.findChildren<QMqttConnection *>();
    QCOMPARE(all.size(), 1);
    QCOMPARE(all.first()->keepAlive(), quint16(65535));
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
    QVERIFY(client.connectToBroker(QStringLiteral("gw"), 30, QStringLiteral("127.0.0.1"), silent.serverPort()));
    QMqttConnection *mqtt = client.findChild<QMqttConnection *>();
    QVERIFY(mqtt);
    QTRY_VERIFY(mqtt->socketState() != QAbstractSocket::UnconnectedState &&
                mqtt->socketState() != QAbstractSocket::HostLookupState);

    QElapsedTimer timer;
    timer.start();
    client.stopClient();
    QVERIFY2(timer.elapsed() < 2700, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(!client.connected());
    QCOMPARE(connectivity.count(), 1);
    QCOMPARE(connectivity.at(0).at(0).toBool(), false);
    client.stopClient(); // a second stop has nothing left to do
    QCOMPARE(connectivity.count(), 1);
}

QTEST_GUILESS_MAIN(TestCalvexCloudClient)
#include "test_calvexcloudclient.moc"
