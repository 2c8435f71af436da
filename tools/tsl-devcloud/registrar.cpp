#include "registrar.h"

#include "fleetstore.h"
#include "httpconnection.h"
#include "localca.h"
#include "logcategories.h"
#include "registrationcodec.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTimer>

namespace {
constexpr int MaxAliasLength = 1024;
constexpr int MaxDevicesPerRequest = 1000;

QJsonObject errorObject(int code, const QString &message)
{
    return QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("error"), message}};
}

QList<QPair<QString, QString>> siblings(const QJsonObject &doc)
{
    QList<QPair<QString, QString>> out;
    for (const QJsonValue &v : doc.value(QLatin1String("sib")).toArray()) {
        const QJsonArray pair = v.toArray();
        out.append({pair.at(0).toString(), pair.at(1).toString()});
    }
    return out;
}
} // namespace

Registrar::Registrar(FleetStore *store, LocalCa *ca, QObject *parent)
    : QObject(parent), m_store(store), m_ca(ca)
{
}

Registrar::~Registrar()
{
    qDeleteAll(m_sessions);
}

QByteArray Registrar::event(const QString &name, const QJsonObject &data)
{
    return "event: " + name.toUtf8() + "\ndata: " + QJsonDocument(data).toJson(QJsonDocument::Compact) +
           "\n\n";
}

void Registrar::fail(HttpConnection *connection, int code, const QString &message)
{
    qCInfo(lcDevCloud, "registrar: error %d: %s", code, qUtf8Printable(message));
    connection->sendChunk(event(QStringLiteral("error"), errorObject(code, message)));
    connection->finish();
}

QString Registrar::checkDocument(const QJsonObject &doc) const
{
    if (doc.isEmpty())
        return QStringLiteral("The registration document cannot be decoded");
    const bool known = doc.contains(QLatin1String("app"));
    if (known) {
        if (!doc.value(QLatin1String("app")).isString())
            return QStringLiteral("The registration document is malformed: \"app\" is not a text");
    } else if (!doc.value(QLatin1String("gw")).isString()) {
        return QStringLiteral("The registration document names no gateway");
    }
    const QJsonValue alias = doc.value(QLatin1String("alias"));
    if (!alias.isUndefined() && (!alias.isString() || alias.toString().size() > MaxAliasLength))
        return QStringLiteral("The registration document is malformed: bad \"alias\"");
    const QJsonValue sib = doc.value(QLatin1String("sib"));
    if (sib.isUndefined())
        return QString();
    if (!sib.isArray() || sib.toArray().size() > MaxDevicesPerRequest)
        return QStringLiteral("The registration document is malformed: bad \"sib\"");
    for (const QJsonValue &v : sib.toArray()) {
        const QJsonArray pair = v.toArray();
        if (!v.isArray() || pair.size() != 2 || !pair.at(0).isString() || !pair.at(1).isString() ||
            pair.at(1).toString().size() > MaxAliasLength)
            return QStringLiteral("The registration document is malformed: bad device entry");
        if (!FleetStore::isValidShortId(pair.at(0).toString()))
            return QStringLiteral("The registration document is malformed: bad device id %1")
                .arg(pair.at(0).toString().left(64));
    }
    return QString();
}

QString Registrar::newCode() const
{
    QString code;
    do {
        code = QString::number(QRandomGenerator::system()->bounded(100000, 1000000));
    } while (m_sessions.contains(code));
    return code;
}

void Registrar::handle(HttpConnection *connection)
{
    const QString text = connection->query().queryItemValue(QStringLiteral("doc"), QUrl::FullyDecoded);
    const QJsonObject doc = RegistrationCodec::decode(text);
    connection->beginStream("text/event-stream");

    const QString problem = checkDocument(doc);
    if (!problem.isEmpty()) {
        fail(connection, 400, problem);
        return;
    }
    if (doc.contains(QLatin1String("app")) &&
        !m_store->hasGateway(doc.value(QLatin1String("app")).toString())) {
        fail(connection, 404, QStringLiteral("Unknown gateway"));
        return;
    }
    if (m_options.fault == Fault::Error) {
        fail(connection, 403, QStringLiteral("Registration refused"));
        return;
    }

    const QString code = newCode();
    const int timeout = m_options.codeTimeout;
    connection->sendChunk(event(QStringLiteral("code"), QJsonObject{{QStringLiteral("value"), code.toInt()},
                                                                    {QStringLiteral("timeout"), timeout}}));
    qCInfo(lcDevCloud, "registrar: code %s for %s, valid for %d s", qUtf8Printable(code),
           doc.contains(QLatin1String("app")) ? qUtf8Printable(doc.value(QLatin1String("app")).toString())
                                              : "a new gateway",
           timeout);
    if (m_options.fault == Fault::CloseAfterCode) {
        connection->finish();
        return;
    }

    auto *session = new Session;
    session->connection = connection;
    session->doc = doc;
    session->expiry = new QTimer(this);
    session->expiry->setSingleShot(true);
    connect(session->expiry, &QTimer::timeout, this, [this, code] {
        Session *s = m_sessions.value(code);
        if (!s)
            return;
        QPointer<HttpConnection> conn = s->connection;
        endSession(code);
        if (conn)
            fail(conn, 408, QStringLiteral("The code has expired"));
    });
    session->expiry->start(timeout * 1000);
    if (m_options.autoConfirmMs >= 0) {
        session->autoConfirm = new QTimer(this);
        session->autoConfirm->setSingleShot(true);
        connect(session->autoConfirm, &QTimer::timeout, this, [this, code] { confirm(code); });
        session->autoConfirm->start(m_options.autoConfirmMs);
    }
    m_sessions.insert(code, session);
    // A gateway that gives up takes its code with it.
    connect(connection, &HttpConnection::closed, this, [this, code] { endSession(code); });
}

void Registrar::endSession(const QString &code)
{
    Session *session = m_sessions.take(code);
    if (!session)
        return;
    if (session->connection)
        disconnect(session->connection, nullptr, this, nullptr);
    delete session->expiry;
    delete session->autoConfirm;
    delete session;
}

bool Registrar::confirm(const QString &code)
{
    Session *session = m_sessions.value(code.trimmed());
    if (!session)
        return false;
    // Nobody would receive the result: the code died with the stream.
    if (!session->connection || session->connection->peerHungUp()) {
        endSession(code.trimmed());
        return false;
    }
    QPointer<HttpConnection> connection = session->connection;
    const QJsonObject doc = session->doc;
    endSession(code.trimmed());

    int errorCode = 0;
    QString error;
    const QJsonObject result = resultFor(doc, &errorCode, &error);
    if (!connection)
        return true;
    if (result.isEmpty()) {
        fail(connection, errorCode, error);
    } else {
        connection->sendChunk(event(QStringLiteral("result"), result));
        connection->finish();
    }
    return true;
}

QJsonObject Registrar::resultFor(const QJsonObject &doc, int *errorCode, QString *error)
{
    const QJsonObject broker{{QStringLiteral("server"), m_options.brokerHost},
                             {QStringLiteral("port"), m_options.brokerPort}};
    QJsonObject result = broker;
    const auto sib = siblings(doc);

    if (doc.contains(QLatin1String("app"))) {
        const QString id = doc.value(QLatin1String("app")).toString();
        // Checked when the stream opened, but the registry may have been edited since.
        if (!m_store->hasGateway(id)) {
            *errorCode = 404;
            *error = QStringLiteral("Unknown gateway");
            return {};
        }
        FleetStore::Gateway gw = m_store->gateway(id);
        const FleetStore::Gateway before = gw;
        m_store->issueDevices(&gw, sib);
        m_store->putGateway(gw);
        if (!m_store->save()) {
            m_store->putGateway(before);
            *errorCode = 500;
            *error = QStringLiteral("The registry cannot be saved");
            return {};
        }
        emit registered(id);
        result.insert(QStringLiteral("fleet"), FleetStore::fleetJson(gw));
        qCInfo(lcDevCloud, "registrar: %lld new device(s) for %s", qint64(sib.size()), qUtf8Printable(id));
        return result;
    }

    FleetStore::Gateway gw;
    gw.id = m_store->newGatewayId();
    gw.alias = doc.value(QLatin1String("alias")).toString();
    m_store->issueDevices(&gw, sib);
    result.insert(QStringLiteral("id"), gw.id);
    result.insert(QStringLiteral("alias"), gw.alias);
    result.insert(QStringLiteral("fleet"), FleetStore::fleetJson(gw));

    if (m_options.fault == Fault::BadCred) {
        // Looks like credentials, parses as none; nothing is kept.
        result.insert(QStringLiteral("cred"),
                      QJsonObject{{QStringLiteral("priv"), QStringLiteral("-----BEGIN RSA PRIVATE KEY-----\n"
                                                                          "bm90IGEga2V5\n"
                                                                          "-----END RSA PRIVATE KEY-----\n")},
                                  {QStringLiteral("file"), QStringLiteral("not a certificate")}});
        return result;
    }

    const LocalCa::Credentials cred = m_ca->issueClient(gw.id);
    if (cred.isNull()) {
        *errorCode = 500;
        *error = QStringLiteral("Cannot issue credentials");
        qCWarning(lcDevCloud, "registrar: %s", qUtf8Printable(m_ca->errorString()));
        return {};
    }
    m_store->putGateway(gw);
    if (!m_store->save()) {
        m_store->removeGateway(gw.id);
        *errorCode = 500;
        *error = QStringLiteral("The registry cannot be saved");
        return {};
    }
    emit registered(gw.id);
    result.insert(QStringLiteral("cred"),
                  QJsonObject{{QStringLiteral("priv"), QString::fromLatin1(cred.keyPem)},
                              {QStringLiteral("file"), QString::fromLatin1(cred.certPem)}});
    qCInfo(lcDevCloud, "registrar: new gateway %s \"%s\" with %lld device(s)", qUtf8Printable(gw.id),
           qUtf8Printable(gw.alias), qint64(sib.size()));
    return result;
}
