// kv402 record push and the push after every load of kv402 send, through the real program and a
// PostgreSQL server started by the test: exit statuses, counts, reasons, and loads made while the
// server is away arriving once it is back.
#include "pg_cluster.h"
#include "srecord_text.h"
#include "workspace.h"

#include "cli/usage.h"
#include "load/load_record.h"

#include <QDir>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>

using namespace Kv402;
using Kv402::Test::PgCluster;
using Kv402::Test::Workspace;

namespace {

constexpr int LongWait = 60000;

struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

Run kv402(const QStringList &arguments, const QProcessEnvironment &environment = {})
{
    QProcess process;
    if (!environment.isEmpty())
        process.setProcessEnvironment(environment);
    process.start(KV402_TOOL, arguments);
    if (!process.waitForFinished(LongWait))
        process.kill();
    process.waitForFinished();
    Run run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

LoadRecordEntry entry(const QString &port)
{
    LoadRecordEntry entry;
    entry.started = QDateTime::fromString("2026-03-02T10:00:00+01:00", Qt::ISODate);
    entry.ended = entry.started.addSecs(80);
    entry.port = port;
    entry.version = "2.1";
    entry.outcome = "completed";
    return entry;
}

} // namespace

class RecordPushCommandTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void usage_data();
    void usage();
    void recordThatCannotBeRead();
    void pushAndExitStatuses();
    void sendPushesAfterEveryLoad();

private:
    void needServer();

    std::unique_ptr<PgCluster> m_cluster;
    QString m_noServer;
};

void RecordPushCommandTest::initTestCase()
{
    // Without the server's programs the tests that need a server are skipped; a server that is
    // there and does not start is a failure.
    m_cluster = std::make_unique<PgCluster>();
    m_noServer = m_cluster->unavailable();
    QString why;
    QVERIFY2(m_cluster->startIfAvailable(&why), qPrintable(why));
}

void RecordPushCommandTest::needServer()
{
    if (!m_noServer.isEmpty())
        QSKIP(qPrintable("no PostgreSQL server to push to: " + m_noServer));
    QVERIFY(m_cluster->query("DROP TABLE IF EXISTS kv402_loads CASCADE"));
}

void RecordPushCommandTest::usage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("why");
    QTest::newRow("no server") << QStringList{"push", "--record", "loads.jsonl"} << "--to";
    QTest::newRow("empty server") << QStringList{"push", "--to", ""} << "--to";
    QTest::newRow("password") << QStringList{"push",
                                             "--to",
                                             "postgresql://kv402:secret@db.example/loads"}
                              << "--to: the address carries a password";
    QTest::newRow("empty record") << QStringList{"push",
                                                 "--to",
                                                 "postgresql://db.example/loads",
                                                 "--record",
                                                 ""}
                                  << "--record";
    QTest::newRow("extra") << QStringList{"push", "--to", "postgresql://db.example/x", "more"}
                           << "";
}

void RecordPushCommandTest::usage()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, why);
    const Run run = kv402(QStringList{"record"} + arguments);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.startsWith("kv402 record push: " + why), qPrintable(run.err));
    QVERIFY(run.err.endsWith(RecordPushUsage));
    QVERIFY(!run.err.contains("secret"));
    QCOMPARE(run.out, QString());
}

void RecordPushCommandTest::recordThatCannotBeRead()
{
    // Nothing is pushed, and the server is not even asked.
    Workspace workspace;
    const Run run = kv402({"record",
                           "push",
                           "--to",
                           "postgresql:///none?host=/nonexistent",
                           "--record",
                           "loads.jsonl"});
    QCOMPARE(run.exitCode, 3);
    QCOMPARE(run.err, "kv402 record push: cannot read \"loads.jsonl\": No such file or directory\n");
    QCOMPARE(run.out, QString());
}

void RecordPushCommandTest::pushAndExitStatuses()
{
    needServer();
    Workspace workspace;
    const LoadRecord record(workspace.filePath("loads.jsonl"));
    QVERIFY(record.append(entry("COM1")));
    QVERIFY(record.append(entry("COM2")));
    const QStringList push{"record", "push", "--to", m_cluster->uri(), "--record", "loads.jsonl"};

    Run run = kv402(push);
    QCOMPARE(run.err, QString());
    QCOMPARE(run.out, "2 pushed, 0 already there\n");
    QCOMPARE(run.exitCode, 0);
    run = kv402(push);
    QCOMPARE(run.out, "0 pushed, 2 already there\n");
    QCOMPARE(run.exitCode, 0);

    // A line that cannot be read is named, and the others go.
    QFile file(record.fileName());
    QVERIFY(file.open(QIODevice::Append));
    file.write("{\"start\":\n");
    file.close();
    QVERIFY(record.append(entry("COM3")));
    run = kv402(push);
    QCOMPARE(run.out, "1 pushed, 2 already there, 1 not pushed\n");
    QVERIFY2(run.err.startsWith("kv402 record push: \"loads.jsonl\": line 3 could not be read: "),
             qPrintable(run.err));
    QCOMPARE(run.exitCode, 1);

    // The server away: every line stays to be pushed, the record as it was.
    const QByteArray before = [&] {
        QFile f(record.fileName());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    QString why;
    QVERIFY2(m_cluster->stop(&why), qPrintable(why));
    run = kv402(push);
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.out, "0 pushed, 0 already there, 4 not pushed\n");
    QVERIFY2(run.err.contains("\"loads.jsonl\": the server could not be reached: "),
             qPrintable(run.err));
    QFile after(record.fileName());
    QVERIFY(after.open(QIODevice::ReadOnly));
    QCOMPARE(after.readAll(), before);
    QVERIFY2(m_cluster->start(&why), qPrintable(why));
    QCOMPARE(m_cluster->value("SELECT count(*) FROM kv402_loads"), "3");
}

void RecordPushCommandTest::sendPushesAfterEveryLoad()
{
    needServer();
    Workspace workspace;
    workspace.writeFile("D.S28", Kv402::Test::s2Records(0x300000, QByteArray(3 * 256, '\x5a')));
    QVERIFY(QDir().mkpath(workspace.filePath("etc")));
    workspace
        .writeFile("etc/record.conf",
                   ("# The organisation's server\nserver = " + m_cluster->uri() + "\n").toUtf8());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("KV402_SYSTEM_DIR", workspace.filePath("etc"));
    const QStringList send{"send",
                           "--file",
                           "D.S28",
                           "--simulate",
                           "COM1=healthy",
                           "--fast",
                           "--record",
                           "loads.jsonl"};

    Run run = kv402(send, environment);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QString());
    const QList<LoadRecordEntry> first = LoadRecord(workspace.filePath("loads.jsonl")).read();
    QCOMPARE(first.size(), 1);
    QCOMPARE(m_cluster->value("SELECT id FROM kv402_loads"), first.first().id);

    // The server away: the load completes and is recorded; the push failure is said.
    QString why;
    QVERIFY2(m_cluster->stop(&why), qPrintable(why));
    run = kv402(send, environment);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.err.contains("kv402 send: the load record ")
                 && run.err.contains("could not be pushed to ")
                 && run.err.contains("it is pushed again after the next load"),
             qPrintable(run.err));
    QCOMPARE(LoadRecord(workspace.filePath("loads.jsonl")).read().size(), 2);

    // Back: the next load brings the one made meanwhile along, each once.
    QVERIFY2(m_cluster->start(&why), qPrintable(why));
    run = kv402(send, environment);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QString());
    QCOMPARE(m_cluster->value("SELECT count(DISTINCT id) || ' ' || count(*) FROM kv402_loads"),
             "3 3");
}

QTEST_GUILESS_MAIN(RecordPushCommandTest)
#include "tst_record_push_command.moc"
