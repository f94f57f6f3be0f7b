// The record pushed to a real PostgreSQL server, started by the test on a Unix socket: nothing
// lost or counted twice whether the server is there or not, text of any kind stored exactly, two
// PCs pushing at once, and the views a service manager reads.
#include "pg_cluster.h"
#include "workspace.h"

#include "load/load_record.h"
#include "recordpush/record_lines.h"
#include "recordpush/record_push.h"
#include "recordpush/record_pusher.h"
#include "recordpush/record_settings.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QTest>

#include <thread>

using namespace Kv402;
using Kv402::Test::PgCluster;
using Kv402::Test::Workspace;

namespace {

LoadRecordEntry entry(const QString &port, const QString &outcome = QStringLiteral("completed"))
{
    LoadRecordEntry entry;
    entry.started = QDateTime::fromString(QStringLiteral("2026-03-02T10:00:00+01:00"), Qt::ISODate);
    entry.ended = entry.started.addSecs(80);
    entry.user = QStringLiteral("tecnico");
    entry.host = QStringLiteral("banco-1");
    entry.program = QStringLiteral("kv402 send");
    entry.port = port;
    entry.device = QStringLiteral("/dev/ttyUSB0 (FTDI A1B2C3)");
    entry.revision = QStringLiteral("2");
    entry.version = QStringLiteral("2.1");
    entry.language = QStringLiteral("ITA");
    entry.dataFile = QStringLiteral("/srv/kv402/KV21ITA.S28");
    entry.sha256 = QString(64, QLatin1Char('a'));
    entry.blocks = 64;
    entry.of = 64;
    entry.outcome = outcome;
    return entry;
}

// A record of many lines written at once, as a PC's record grows over months.
QByteArray manyLines(const QString &host, int count)
{
    QByteArray lines;
    for (int i = 0; i < count; ++i) {
        LoadRecordEntry line = entry(QStringLiteral("COM%1").arg(i % 16 + 1));
        line.host = host;
        line.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        line.unitSerial = QStringLiteral("%1-%2").arg(host).arg(i);
        lines += QJsonDocument(line.toJson()).toJson(QJsonDocument::Compact) + '\n';
    }
    return lines;
}

QList<QByteArray> fileLines(const QString &name)
{
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> lines = file.readAll().split('\n');
    lines.removeAll(QByteArray());
    return lines;
}

} // namespace

class RecordPushTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void addressWithPasswordIsRefused_data();
    void addressWithPasswordIsRefused();
    void pushedOnceHoweverOftenPushed();
    void olderLinesKeepTheirDerivedIdentity();
    void hostileTextStoredExactly_data();
    void hostileTextStoredExactly();
    void unreadableLinesAreNamed();
    void serverDownThenBack();
    void twoRecordsPushedTogether();
    void managersViews();
    void settingsNameTheServer_data();
    void settingsNameTheServer();
    void pusherNeverTellsThePassword();

private:
    std::unique_ptr<PgCluster> m_cluster;
    QString m_noServer;
};

void RecordPushTest::initTestCase()
{
    // Without the server's programs the tests that need a server are skipped; a server that is
    // there and does not start is a failure.
    m_cluster = std::make_unique<PgCluster>();
    m_noServer = m_cluster->unavailable();
    QString why;
    QVERIFY2(m_cluster->startIfAvailable(&why), qPrintable(why));
}

void RecordPushTest::init()
{
    const QString test = QString::fromLatin1(QTest::currentTestFunction());
    const QStringList withoutServer{"addressWithPasswordIsRefused",
                                    "settingsNameTheServer",
                                    "pusherNeverTellsThePassword"};
    if (!m_noServer.isEmpty() && !withoutServer.contains(test))
        QSKIP(qPrintable(QStringLiteral("no PostgreSQL server to push to: ") + m_noServer));
    if (m_noServer.isEmpty())
        QVERIFY(m_cluster->query(QStringLiteral("DROP TABLE IF EXISTS kv402_loads CASCADE")));
}

void RecordPushTest::addressWithPasswordIsRefused_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("refused");
    QTest::newRow("URI") << "postgresql://kv402@db.example/loads" << false;
    QTest::newRow("socket folder") << "postgresql:///loads?host=/run/postgresql" << false;
    QTest::newRow("password in the URI") << "postgresql://kv402:secret@db.example/loads" << true;
    QTest::newRow("password as a parameter")
        << "postgresql://kv402@db.example/loads?password=secret" << true;
    QTest::newRow("password as a keyword") << "host=db.example password=secret" << true;
    QTest::newRow("not an address") << "postgresql://db.example/loads?nonsense=1" << true;
    QTest::newRow("empty") << "" << true;
}

void RecordPushTest::addressWithPasswordIsRefused()
{
    QFETCH(QString, server);
    QFETCH(bool, refused);
    const QString why = serverRefusal(server);
    QCOMPARE(!why.isEmpty(), refused);
    // The refusal never repeats the secret it refuses.
    QVERIFY(!why.contains(QLatin1String("secret")));
    if (server.contains(QLatin1String("secret")))
        QVERIFY(why.contains(QLatin1String("password")));
}

void RecordPushTest::pushedOnceHoweverOftenPushed()
{
    Workspace workspace;
    const LoadRecord record(workspace.filePath("loads.jsonl"));
    for (const char *port : {"COM1", "COM2", "COM3"})
        QVERIFY(record.append(entry(port)));

    PushResult first = pushRecord(record.fileName(), m_cluster->uri());
    QCOMPARE(first.problems, QStringList());
    QCOMPARE(first.pushed, 3);
    QCOMPARE(first.alreadyThere, 0);
    QVERIFY(first.complete());

    LoadRecordEntry fromBundle = entry("COM4", "flash-write-error");
    fromBundle.bundle = {QStringLiteral("KV402 release"), 7, QString(64, QLatin1Char('b'))};
    QVERIFY(record.append(fromBundle));
    const PushResult second = pushRecord(record.fileName(), m_cluster->uri());
    QCOMPARE(second.pushed, 1);
    QCOMPARE(second.alreadyThere, 3);
    const PushResult third = pushRecord(record.fileName(), m_cluster->uri());
    QCOMPARE(third.pushed, 0);
    QCOMPARE(third.alreadyThere, 4);
    QCOMPARE(m_cluster->value("SELECT count(*) FROM kv402_loads"), "4");

    // Each row is the line's load: the identity it was written with and its fields.
    const QList<QByteArray> lines = fileLines(record.fileName());
    const LoadRecordEntry last = LoadRecordEntry::fromJson(
        QJsonDocument::fromJson(lines.last()).object());
    QVERIFY(!QUuid::fromString(last.id).isNull());
    const auto rows = m_cluster->query(
        QStringLiteral("SELECT port, outcome, blocks, block_count, user_name, host, program, "
                       "started = '2026-03-02T09:00:00Z', ended - started, line, bundle, "
                       "bundle_revision, bundle_manifest FROM kv402_loads WHERE id = '%1'")
            .arg(last.id));
    QVERIFY(rows && rows->size() == 1);
    QCOMPARE(rows->first().mid(0, 9),
             (QStringList{"COM4",
                          "flash-write-error",
                          "64",
                          "64",
                          "tecnico",
                          "banco-1",
                          "kv402 send",
                          "t",
                          "00:01:20"}));
    QCOMPARE(rows->first().at(9), QString::fromLatin1("\\x" + lines.last().toHex()));
    // The bundle a load came from has columns of its own; a load without one has none.
    QCOMPARE(rows->first().mid(10),
             (QStringList{"KV402 release", "7", QString(64, QLatin1Char('b'))}));
    QCOMPARE(m_cluster->value("SELECT count(*) FROM kv402_loads WHERE bundle = '' AND "
                              "bundle_revision IS NULL AND bundle_manifest = ''"),
             "3");
}

void RecordPushTest::olderLinesKeepTheirDerivedIdentity()
{
    // Lines of older versions have no id: the same bytes are the same load, from any copy of the
    // record, and two loads that differ in anything are two.
    const auto olderLine = [](const LoadRecordEntry &entry) {
        QJsonObject object = entry.toJson();
        object.remove("id");
        return QJsonDocument(object).toJson(QJsonDocument::Compact);
    };
    LoadRecordEntry older = entry("COM1");
    const QByteArray line = olderLine(older);
    older.port = QStringLiteral("COM2");
    // Read back and written again by kv402 record --json, an older line names an empty id.
    const QByteArray other = QJsonDocument(older.toJson()).toJson(QJsonDocument::Compact);
    Workspace workspace;
    workspace.writeFile("pc1.jsonl", line + '\n' + other + '\n');
    workspace.writeFile("copy.jsonl", line + '\n');

    const PushResult first = pushRecord(workspace.filePath("pc1.jsonl"), m_cluster->uri());
    QCOMPARE(first.pushed, 2);
    const PushResult copy = pushRecord(workspace.filePath("copy.jsonl"), m_cluster->uri());
    QCOMPARE(copy.pushed, 0);
    QCOMPARE(copy.alreadyThere, 1);
    QCOMPARE(m_cluster->value(QStringLiteral("SELECT port FROM kv402_loads WHERE id = '%1'")
                                  .arg(derivedLineId(line).toString(QUuid::WithoutBraces))),
             "COM1");
    QCOMPARE(m_cluster->value(QStringLiteral("SELECT port FROM kv402_loads WHERE id = '%1'")
                                  .arg(derivedLineId(other).toString(QUuid::WithoutBraces))),
             "COM2");
    // The file is left as it was: its lines are not rewritten with identities.
    QCOMPARE(fileLines(workspace.filePath("pc1.jsonl")), (QList<QByteArray>{line, other}));
}

void RecordPushTest::hostileTextStoredExactly_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("quotes") << R"(O'Brien "the" \ 'x'' ")";
    QTest::newRow("SQL") << "'); DROP TABLE kv402_loads; --";
    QTest::newRow("NUL") << QString::fromUtf16(u"before\0after\0", 13);
    QTest::newRow("control characters")
        << QString::fromUtf16(u"tab\there\nnew line\r\x01\x1b[2J\x7f end");
    QTest::newRow("COPY's own marks") << "\\.\n\\N\t\\x41";
    QTest::newRow("beyond ASCII") << QString::fromUtf16(u"Città – 端末 \U0001F600");
}

void RecordPushTest::hostileTextStoredExactly()
{
    QFETCH(QString, text);
    Workspace workspace;
    const LoadRecord record(workspace.filePath("loads.jsonl"));
    LoadRecordEntry written = entry("COM1");
    written.device = text;
    written.dataFile = text;
    written.unitSerial = text;
    written.user = text;
    QVERIFY(record.append(written));
    QVERIFY(record.append(entry("COM2")));

    const PushResult result = pushRecord(record.fileName(), m_cluster->uri());
    QCOMPARE(result.problems, QStringList());
    QCOMPARE(result.pushed, 2);

    // The line column holds the line byte for byte, and reads back as the load written; the text
    // columns hold the text, a NUL (which PostgreSQL's text cannot hold) as U+FFFD.
    const QByteArray line = fileLines(record.fileName()).first();
    const auto rows = m_cluster->query(
        "SELECT encode(line, 'hex'), device, data_file, unit_serial, user_name FROM kv402_loads "
        "WHERE port = 'COM1'");
    QVERIFY(rows && rows->size() == 1);
    const QByteArray stored = QByteArray::fromHex(rows->first().at(0).toLatin1());
    QCOMPARE(stored, line);
    const LoadRecordEntry read = LoadRecordEntry::fromJson(QJsonDocument::fromJson(stored).object());
    QCOMPARE(read.device, text);
    QString shown = text;
    shown.replace(QChar(u'\0'), QChar(0xFFFD));
    QCOMPARE(rows->first().mid(1), (QStringList{shown, shown, shown, shown}));
    QCOMPARE(m_cluster->value("SELECT count(*) FROM kv402_loads"), "2");
}

void RecordPushTest::unreadableLinesAreNamed()
{
    Workspace workspace;
    LoadRecordEntry badId = entry("COM9");
    badId.id = QStringLiteral("not-a-uuid");
    workspace.writeFile("loads.jsonl",
                        QJsonDocument(entry("COM1").toJson()).toJson(QJsonDocument::Compact)
                            + "\n{\"start\":\"2026-03-02T1\n\n"
                            + QJsonDocument(badId.toJson()).toJson(QJsonDocument::Compact) + "\n"
                            + QJsonDocument(entry("COM2").toJson()).toJson(QJsonDocument::Compact));
    const PushResult result = pushRecord(workspace.filePath("loads.jsonl"), m_cluster->uri());
    QCOMPARE(result.pushed, 2);
    QCOMPARE(result.notPushed, 2);
    QVERIFY(!result.complete());
    QCOMPARE(result.problems.size(), 2);
    QVERIFY2(result.problems.at(0).startsWith("line 2 could not be read: "),
             qPrintable(result.problems.at(0)));
    QCOMPARE(result.problems.at(1), "line 4 could not be read: its id is not a UUID");

    // A record that cannot be read at all pushes nothing.
    const PushResult missing = pushRecord(workspace.filePath("none.jsonl"), m_cluster->uri());
    QVERIFY(!missing.recordError.isEmpty());
    const PushResult folder = pushRecord(workspace.path(), m_cluster->uri());
    QCOMPARE(folder.recordError, "it is not a regular file");
}

void RecordPushTest::serverDownThenBack()
{
    Workspace workspace;
    const LoadRecord record(workspace.filePath("loads.jsonl"));
    QVERIFY(record.append(entry("COM1")));
    QVERIFY(pushRecord(record.fileName(), m_cluster->uri()).complete());

    QString why;
    QVERIFY2(m_cluster->stop(&why), qPrintable(why));
    // Loads go on while the server is away; the record keeps them.
    for (const char *port : {"COM2", "COM3"})
        QVERIFY(record.append(entry(port)));
    const QList<QByteArray> before = fileLines(record.fileName());
    const PushResult down = pushRecord(record.fileName(), m_cluster->uri());
    QCOMPARE(down.pushed, 0);
    QCOMPARE(down.notPushed, 3);
    QCOMPARE(down.problems.size(), 1);
    QVERIFY2(down.problems.first().startsWith("the server could not be reached: "),
             qPrintable(down.problems.first()));
    QCOMPARE(fileLines(record.fileName()), before);

    QVERIFY2(m_cluster->start(&why), qPrintable(why));
    const PushResult back = pushRecord(record.fileName(), m_cluster->uri());
    QCOMPARE(back.problems, QStringList());
    QCOMPARE(back.pushed, 2);
    QCOMPARE(back.alreadyThere, 1);
    QCOMPARE(m_cluster->value("SELECT string_agg(port, ',' ORDER BY port) FROM kv402_loads"),
             "COM1,COM2,COM3");
}

void RecordPushTest::twoRecordsPushedTogether()
{
    // Two PCs push for the first time at once: one makes the table, and every line of both
    // arrives, once. More lines than a batch, so that their transactions interleave.
    Workspace workspace;
    const int lines = PushBatchLines + 500;
    workspace.writeFile("pc1.jsonl", manyLines("banco-1", lines));
    workspace.writeFile("pc2.jsonl", manyLines("banco-2", lines));
    PushResult first;
    PushResult second;
    std::thread other(
        [&] { second = pushRecord(workspace.filePath("pc2.jsonl"), m_cluster->uri()); });
    first = pushRecord(workspace.filePath("pc1.jsonl"), m_cluster->uri());
    other.join();
    QCOMPARE(first.problems, QStringList());
    QCOMPARE(second.problems, QStringList());
    QCOMPARE(first.pushed, lines);
    QCOMPARE(second.pushed, lines);
    QCOMPARE(m_cluster->value("SELECT count(DISTINCT id) || ' ' || count(*) FROM kv402_loads"),
             QStringLiteral("%1 %1").arg(2 * lines));
    QCOMPARE(m_cluster->value("SELECT count(*) FROM kv402_loads WHERE host = 'banco-2'"),
             QString::number(lines));

    // Both again, at once: nothing new.
    std::thread again(
        [&] { second = pushRecord(workspace.filePath("pc2.jsonl"), m_cluster->uri()); });
    first = pushRecord(workspace.filePath("pc1.jsonl"), m_cluster->uri());
    again.join();
    QCOMPARE(first.pushed + second.pushed, 0);
    QCOMPARE(first.alreadyThere + second.alreadyThere, 2 * lines);
}

void RecordPushTest::managersViews()
{
    Workspace workspace;
    const LoadRecord record(workspace.filePath("loads.jsonl"));
    const auto at = [](const char *time, LoadRecordEntry entry) {
        entry.started = QDateTime::fromString(QString::fromLatin1(time), Qt::ISODate);
        entry.ended = entry.started.addSecs(80);
        return entry;
    };
    LoadRecordEntry unit = entry("COM1");
    unit.unitSerial = QStringLiteral("4711");
    LoadRecordEntry failed = entry("COM1", "flash-write-error");
    failed.unitSerial = QStringLiteral("4711");
    failed.version = QStringLiteral("2.0");
    LoadRecordEntry station = entry("COM2", "terminal-not-answering");
    station.host = QStringLiteral("banco-2");
    station.program = QStringLiteral("kv402station");
    QVERIFY(record.append(at("2026-03-02T10:00:00Z", failed)));
    QVERIFY(record.append(at("2026-03-02T11:00:00Z", unit)));
    QVERIFY(record.append(at("2026-03-03T09:00:00Z", station)));
    QVERIFY(record.append(at("2026-03-03T09:30:00Z", entry("COM2", "stopped"))));
    QVERIFY(pushRecord(record.fileName(), m_cluster->uri()).complete());

    QCOMPARE(*m_cluster->query("SET TIME ZONE 'UTC'; SELECT day, outcome, loads FROM "
                               "kv402_loads_per_day ORDER BY day, outcome"),
             (QList<QStringList>{{"2026-03-02", "completed", "1"},
                                 {"2026-03-02", "flash-write-error", "1"},
                                 {"2026-03-03", "stopped", "1"},
                                 {"2026-03-03", "terminal-not-answering", "1"}}));
    QCOMPARE(*m_cluster->query(
                 "SELECT unit_serial, version, outcome FROM kv402_last_load_per_unit"),
             (QList<QStringList>{{"4711", "2.1", "completed"}}));
    QCOMPARE(*m_cluster->query("SELECT host, program, port, failures, loads FROM "
                               "kv402_failures_per_station ORDER BY host, port"),
             (QList<QStringList>{{"banco-1", "kv402 send", "COM1", "1", "2"},
                                 {"banco-1", "kv402 send", "COM2", "0", "1"},
                                 {"banco-2", "kv402station", "COM2", "1", "1"}}));
}

void RecordPushTest::settingsNameTheServer_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("server");
    QTest::newRow("none") << QByteArray() << "";
    QTest::newRow("a server") << QByteArray("server = postgresql://kv402@db.example/loads\n")
                              << "postgresql://kv402@db.example/loads";
    QTest::newRow("comments, spaces, other keys")
        << QByteArray("# The organisation's server\n\n  server=postgresql:///loads?host=/run  \n"
                      "retries = 3\n#server = postgresql://old/loads\n")
        << "postgresql:///loads?host=/run";
    QTest::newRow("no server named") << QByteArray("# nothing yet\n") << "";
}

void RecordPushTest::settingsNameTheServer()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, server);
    Workspace workspace;
    qputenv("KV402_SYSTEM_DIR", workspace.path().toLocal8Bit());
    if (!content.isEmpty())
        workspace.writeFile("record.conf", content);
    RecordSettings settings;
    QString why;
    QVERIFY(readRecordSettings(&settings, &why));
    QCOMPARE(why, QString());
    QCOMPARE(settings.server, server);
    QCOMPARE(recordSettingsFile(), workspace.filePath("record.conf"));

    // A folder in the file's place is a reason, not an empty setting.
    QVERIFY(QFile::remove(workspace.filePath("record.conf")) || content.isEmpty());
    QVERIFY(QDir(workspace.path()).mkdir("record.conf"));
    QVERIFY(!readRecordSettings(&settings, &why));
    QCOMPARE(why, "it is not a regular file");
    qunsetenv("KV402_SYSTEM_DIR");
}

namespace {
QMutex warningsLock;
QStringList warnings;
void keepWarning(QtMsgType, const QMessageLogContext &, const QString &message)
{
    const QMutexLocker locker(&warningsLock);
    warnings.append(message);
}
} // namespace

// The settings are readable by every user of the PC: a password put there is refused, and the
// log that says so does not repeat it.
void RecordPushTest::pusherNeverTellsThePassword()
{
    Workspace workspace;
    qputenv("KV402_SYSTEM_DIR", workspace.path().toLocal8Bit());
    workspace.writeFile("record.conf", "server = postgresql://kv402:secret@localhost/loads\n");
    const LoadRecord record(workspace.filePath("loads.jsonl"));
    QVERIFY(record.append(entry("COM1")));
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepWarning);
    {
        RecordPusher pusher(record.fileName(), "kv402station");
        pusher.recordAppended();
    }
    qInstallMessageHandler(previous);
    qunsetenv("KV402_SYSTEM_DIR");
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().startsWith("kv402station: the server of " + workspace.path()
                                         + "/record.conf cannot be used: the address carries a "
                                           "password"),
             qPrintable(warnings.first()));
    QVERIFY(!warnings.first().contains("secret"));
}

QTEST_GUILESS_MAIN(RecordPushTest)
#include "tst_record_push.moc"
