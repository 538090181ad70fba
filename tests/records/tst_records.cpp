// Station records on the PC's SQLite database: a record read back equals the
// record stored, bad records are refused, the line database's password
// never shows, searches and counts find the right
// runs (through the command line), serial numbers are reused and never
// repeated, a process killed while committing leaves every run whole or
// absent, and exports open in a spreadsheet.
#include "Queries.h"
#include "Record.h"
#include "RecordStore.h"
#include "RecordsTestSupport.h"
#include "Redaction.h"
#include "Schema.h"
#include "SchemaV2Sample.h"
#include "SerialNumbers.h"
#include "StationRecords.h"
#include "XlsxDump.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QThread>
#include <map>
#include <sys/stat.h>

using namespace bms::records;
using namespace bms::test;

namespace {

const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment<>);

QByteArray Text(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::unique_ptr<Database> OpenMigrated(const QString& path)
{
    QString error;
    auto db = Database::openSqlite(path, error);
    EXPECT_TRUE(db && Migrate(*db, error)) << error.toStdString();
    return db;
}

QDateTime At(int day, int hour)
{
    return QDateTime(QDate(2026, 12, day), QTime(hour, 0), Qt::OffsetFromUTC, 3600);
}

// A failed run without trace that carries what the schema has no column
// for: a key of the record, of a step and of a measurement this tool does
// not know, and values that are neither numbers nor texts.
QJsonObject UnusualRecord()
{
    SampleRun run;
    run.number = 2;
    run.outcome = QStringLiteral("FAIL");
    run.failureCode = QStringLiteral("check.cell_spread");
    run.traceBytes = 0;
    run.started = run.started.addSecs(3600);
    QJsonObject r = SampleRecord(run);
    r.insert(QStringLiteral("line_note"), QJsonObject{{QStringLiteral("shift"), 2}});
    QJsonArray steps = r.value(QStringLiteral("steps")).toArray();
    QJsonObject step = steps[0].toObject();
    step.insert(QStringLiteral("attempts"), QJsonArray{1, 2});
    steps[0] = step;
    r.insert(QStringLiteral("steps"), steps);
    QJsonArray ms = r.value(QStringLiteral("measurements")).toArray();
    ms.append(QJsonObject{{"step", 4}, {"name", "alarm_word"}, {"value", true}, {"unit", ""}, {"limits", QJsonObject{{"mask", 255}}}, {"outcome", "PASS"}, {"source", "poll 3"}});
    ms.append(QJsonObject{{"step", 0}, {"name", "pack_barcode"}, {"value", "QB,\"1\""}, {"unit", ""}, {"limits", QJsonObject{{"matches", "^QB"}}}, {"outcome", "PASS"}});
    // The serial number the pack held before the run wrote a new one.
    ms.append(QJsonObject{{"step", 0}, {"name", "serial_number"}, {"value", "QX-OLD"}, {"unit", ""}, {"outcome", "INFO"}});
    ms.append(QJsonObject{{"step", 4}, {"name", "temp_min"}, {"value", 21.5}, {"unit", "°C"}, {"outcome", "INFO"}});
    r.insert(QStringLiteral("measurements"), ms);
    return r;
}

class RecordStoreTest : public RecordsFixture {};

TEST_F(RecordStoreTest, recordReadBackEqualsTheRecordStoredAndIsKeptOnce)
{
    const QJsonObject records[] = {SampleRecord({}), UnusualRecord()};
    auto db = OpenMigrated(localPath());
    RecordStore store(*db, true);
    for (const QJsonObject& record : records) {
        SCOPED_TRACE(record.value("outcome").toString().toStdString());
        QString error;
        bool added = false;
        ASSERT_TRUE(store.store(record, added, error)) << error.toStdString();
        EXPECT_TRUE(added);
        ASSERT_TRUE(store.store(record, added, error)) << error.toStdString();
        EXPECT_FALSE(added);
        const auto back = store.load(record.value("run_id").toString(), error);
        ASSERT_TRUE(back) << error.toStdString();
        EXPECT_EQ(Text(*back).toStdString(), Text(record).toStdString());
    }
    EXPECT_EQ(Scalar(*db, "SELECT COUNT(*) FROM runs"), 2);
    EXPECT_EQ(Scalar(*db, "SELECT COUNT(*) FROM measurements"), 6 + 10);
    EXPECT_EQ(Scalar(*db, "SELECT COUNT(*) FROM forward_queue"), 2);
}

// A PC's database as the tool wrote it before times had one
// representation: every time converted, the records as they were, the
// foreign keys of the rebuilt runs table in force, and the PC goes on.
TEST_F(RecordStoreTest, aVersion2DatabaseHasEveryTimeConverted)
{
    BerlinTime berlin;
    QString error;
    auto db = Database::openSqlite(localPath(), error);
    ASSERT_TRUE(db && LoadSchemaV2(*db, error)) << error.toStdString();
    const auto before = SampleRecords(*db);
    ASSERT_EQ(before.size(), 7u);
    ASSERT_TRUE(Migrate(*db, error)) << error.toStdString();
    ExpectSampleConverted(*db, before);
    EXPECT_FALSE(db->exec("INSERT INTO steps (run_id, seq) VALUES ('no-such-run', 0)", error));
    EXPECT_TRUE(RecordStore(*db, true).store(SampleRecord({}), error)) << error.toStdString();
    EXPECT_EQ(Scalar(*db, "SELECT COUNT(*) FROM forward_queue"), 8);
}

// Sets key `key` of step or measurement `i` of a record.
void SetIn(QJsonObject& r, const char* list, int i, const char* key, const QJsonValue& value)
{
    QJsonArray items = r.value(QLatin1String(list)).toArray();
    QJsonObject item = items[i].toObject();
    item.insert(QLatin1String(key), value);
    items[i] = item;
    r.insert(QLatin1String(list), items);
}

// The line database's password shows as "****" wherever a URL does: in
// messages about the URL (well formed or not), in libpq's texts and in the
// name a database goes by; a field that showed it masked gives the stored
// password back unless another was typed over it.
TEST_F(RecordStoreTest, theLineDatabasesPasswordNeverShows)
{
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"postgresql://line:Pw1@eol/q", "postgresql://line:****@eol/q"},
        {"to postgresql://line@eol/q?password=Pw1&sslmode=require: refused", "to postgresql://line@eol/q?password=****&sslmode=require: refused"},
        {"'postgresql://line:P w/1@x@eol:5432/q' is not a database URL", "'postgresql://line:****@eol:5432/q' is not a database URL"},
        {"invalid option password='P w\\'1' user=line", "invalid option password='****' user=line"},
        {"database postgresql://eol:5432/q?x=a@b: password authentication failed", "database postgresql://eol:5432/q?x=a@b: password authentication failed"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RedactedUrl(QString::fromUtf8(c.text)).toStdString(), c.shown);

    const QString stored = QStringLiteral("postgresql://line:Pw1@eol/q?password=Pw2");
    EXPECT_EQ(UnmaskedUrl(RedactedUrl(stored), stored), stored);
    EXPECT_EQ(UnmaskedUrl(QStringLiteral("postgresql://line:****@eol2/q?password=****"), stored),
              QStringLiteral("postgresql://line:Pw1@eol2/q?password=Pw2"));
    EXPECT_EQ(UnmaskedUrl(QStringLiteral("postgresql://line:N3w@eol/q"), stored), QStringLiteral("postgresql://line:N3w@eol/q"));

    for (const char* url : {"mysql://line:Pw1@eol/q", "postgresql://line:P w1@eol/q",
                            "postgresql://line:Pw1@/q?host=/nonexistent&password=Pw1"}) {
        SCOPED_TRACE(url);
        const CliResult r = cli({"station", "history", "--line", "--db", url});
        EXPECT_NE(r.code, 0);
        EXPECT_TRUE(r.err.contains("****")) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains("Pw1") || r.err.contains("P w1")) << r.err.toStdString();
    }
}

TEST_F(RecordStoreTest, hostileRecordsAreRefusedWithTheirReasonOrKeptAsTheyAre)
{
    struct Case {
        const char* name;
        std::function<void(QJsonObject&)> spoil;
        const char* reason; // nullptr: stored, and read back as it was
        const char* text = nullptr; // then the record's text with "TEXT":0 replaced by this
    };
    const QString nul = QStringLiteral("a") + QChar(u'\0');
    const Case cases[] = {
        {"newer format", [](QJsonObject& r) { r["format"] = "quorlex-station-record/2"; }, "newer than this tool reads"},
        {"other format", [](QJsonObject& r) { r["format"] = "something-else/1"; }, "not a station run record"},
        {"run id not a UUID", [](QJsonObject& r) { r["run_id"] = "run-17"; }, "is not a UUID"},
        {"unknown outcome", [](QJsonObject& r) { r["outcome"] = "OK"; }, "is not PASS, FAIL, ERROR or ABORTED"},
        {"start not a time", [](QJsonObject& r) { r["started_at"] = "09.12.2026 14:03"; }, "is not an ISO 8601 time"},
        {"measurement without name", [](QJsonObject& r) { r["measurements"] = QJsonArray{QJsonObject{{"value", 3}}}; }, "has no name"},
        {"measurement without value", [](QJsonObject& r) { r["measurements"] = QJsonArray{QJsonObject{{"name", "soh"}}}; },
         "measurements[0] has no value"},
        {"steps not a list", [](QJsonObject& r) { r["steps"] = "identify"; }, "must be lists"},
        {"key given twice", [](QJsonObject& r) { SetIn(r, "measurements", 2, "limits", QJsonObject{{"TEXT", 0}}); },
         "the key \"low\" is given twice in measurements[2].limits", R"("low":95,"l\u006fw":0)"},
        {"trace not base64", [](QJsonObject& r) { r["trace"] = QJsonObject{{"encoding", "zlib+base64"}, {"data", "@@@"}}; }, "not base64"},
        // What PostgreSQL's text cannot hold, or UTF-8 cannot say.
        {"NUL in a text", [&](QJsonObject& r) { SetIn(r, "steps", 2, "reason", nul); }, "steps[2].reason holds a NUL character"},
        {"NUL in a key", [&](QJsonObject& r) { r["pack"] = QJsonObject{{nul, 1}}; }, "a key of pack holds a NUL character"},
        {"lone surrogate", [](QJsonObject& r) { SetIn(r, "measurements", 1, "unit", QString(QChar(0xD800))); },
         "measurements[1].unit holds a lone UTF-16 surrogate"},
        // Values that do not fit their column are kept under their key.
        {"time not a text", [](QJsonObject& r) { SetIn(r, "steps", 0, "ended_at", 3); }, nullptr},
        {"NOT_RUN step's null times", [](QJsonObject& r) {
             SetIn(r, "steps", 4, "started_at", QJsonValue::Null);
             SetIn(r, "steps", 4, "ended_at", QJsonValue::Null);
         }, nullptr},
        {"name a number", [](QJsonObject& r) { SetIn(r, "steps", 1, "name", 5); }, nullptr},
        {"index and retries not whole 32-bit numbers", [](QJsonObject& r) {
             SetIn(r, "steps", 0, "index", 2.5);
             SetIn(r, "steps", 1, "retries", 1e308);
             SetIn(r, "steps", 2, "retries", qint64(3000000000));
         }, nullptr},
        {"measurement fields of other types", [](QJsonObject& r) {
             SetIn(r, "measurements", 0, "step", "7");
             SetIn(r, "measurements", 1, "unit", 5);
             SetIn(r, "measurements", 2, "outcome", false);
             SetIn(r, "measurements", 3, "limits", QJsonValue::Null);
         }, nullptr},
        {"trace data without its padding", [](QJsonObject& r) { r["trace"] = QJsonObject{{"encoding", "zlib+base64"}, {"data", "QQ"}}; }, nullptr},
        {"value a double cannot hold", [](QJsonObject& r) { SetIn(r, "measurements", 3, "value", qint64(9007199254740993)); }, nullptr},
    };
    auto db = OpenMigrated(localPath());
    RecordStore store(*db, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject spoilt = SampleRecord({});
        c.spoil(spoilt);
        QByteArray text = Text(spoilt);
        if (c.text)
            text.replace(R"("TEXT":0)", c.text);
        QString error;
        const auto record = ParseRecordJson(text, error);
        bool added = false;
        const bool stored = record && store.store(*record, added, error);
        if (c.reason) {
            EXPECT_FALSE(stored);
            EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << error.toStdString();
            continue;
        }
        ASSERT_TRUE(stored) << error.toStdString();
        const auto back = store.load(record->value("run_id").toString(), error);
        ASSERT_TRUE(back) << error.toStdString();
        EXPECT_EQ(Text(*back).toStdString(), text.toStdString());
        ASSERT_TRUE(db->exec("DELETE FROM forward_queue", error) && db->exec("DELETE FROM steps", error)
                    && db->exec("DELETE FROM measurements", error) && db->exec("DELETE FROM attachments", error)
                    && db->exec("DELETE FROM runs", error));
    }
    EXPECT_EQ(Scalar(*db, "SELECT COUNT(*) FROM runs"), 0);
}

TEST_F(RecordStoreTest, importAccountsForEveryEntryOfTheFolder)
{
    const QString folder = recordFolder(QStringLiteral("results"), {SampleRun{}});
    SampleRun second;
    second.number = 2;
    const QString other = recordFolder(QStringLiteral("elsewhere"), {second});
    QJsonObject changed = SampleRecord({});
    changed["operator"] = "bert";
    ASSERT_TRUE(WriteRecordFile(folder + "/b-same.json", SampleRecord({})));
    ASSERT_TRUE(WriteRecordFile(folder + "/c-other.json", changed));
    ASSERT_TRUE(QFile::link(other + "/" + SampleRunId(2) + ".json", folder + "/d-link.json"));
    ASSERT_TRUE(QDir(folder).mkdir("e-folder.json"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder + "/f-fifo.json").constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(folder + "/gone", folder + "/g-dangling.json"));
    ASSERT_TRUE(QFile::link(folder + "/h-loop.json", folder + "/h-loop.json"));

    const CliResult r = cli({"--json", "station", "import", folder}, 20000);
    EXPECT_EQ(r.code, 2) << r.err.toStdString();
    const QJsonObject counts = r.last();
    EXPECT_EQ(counts.value("imported").toInt(), 2);
    EXPECT_EQ(counts.value("already_kept").toInt(), 1);
    EXPECT_EQ(counts.value("conflicts").toInt(), 1);
    EXPECT_EQ(counts.value("refused").toInt(), 0);
    EXPECT_EQ(counts.value("skipped").toInt(), 4);
    for (const char* said : {"c-other.json: run " /* id */, "e-folder.json: skipped: a folder", "f-fifo.json: skipped: a FIFO",
                             "g-dangling.json: skipped: a symbolic link to nothing", "h-loop.json: skipped: a symbolic link loop"})
        EXPECT_TRUE(r.err.contains(QLatin1String(said))) << said << "\n" << r.err.toStdString();
    const CliResult shown = cli({"--json", "station", "show", SampleRunId(1)});
    EXPECT_EQ(shown.last().value("record").toObject().value("operator").toString(), "anna"); // the kept one stays
}

TEST_F(RecordStoreTest, searchesCountsAndPassportFindTheRightRuns)
{
    // Two days at two stations: B1 fails then passes at EOL-1 (a retest) and
    // passes at EOL-2 (its first run there); B3 has an ERROR then a PASS.
    const auto run = [](int n, const char* barcode, const char* station, const char* outcome, const char* code,
                        QDateTime at, const char* recipe = "Q16-EOL") {
        SampleRun r;
        r.number = n;
        r.barcode = QLatin1String(barcode);
        r.station = QLatin1String(station);
        r.outcome = QLatin1String(outcome);
        r.failureCode = QLatin1String(code);
        r.started = at;
        r.recipe = QLatin1String(recipe);
        return r;
    };
    const QString folder = recordFolder(QStringLiteral("results"), {
        run(1, "B1", "EOL-1", "FAIL", "check.cell_spread", At(9, 10)),
        run(2, "B1", "EOL-1", "PASS", "", At(9, 11)),
        run(3, "B2", "EOL-1", "PASS", "", At(9, 12), "Q8-EOL"),
        run(4, "B3", "EOL-1", "ERROR", "identify.error", At(10, 9)),
        run(5, "B3", "EOL-1", "PASS", "", At(10, 10)),
        run(6, "B4", "EOL-2", "PASS", "", At(10, 11)),
        run(7, "B1", "EOL-2", "PASS", "", At(10, 12)),
    });
    ASSERT_EQ(cli({"station", "import", folder}).code, 0);

    struct Search {
        QStringList options;
        std::vector<int> runs; // newest first
    };
    const Search searches[] = {
        {{"--barcode", "B1"}, {7, 2, 1}},
        {{"--uid", "0123456789ABCDEF00000003"}, {3}},
        {{"--id", "QX2026120900004"}, {4}}, // the one box: barcode, UID or serial number
        {{"--id", "B3"}, {5, 4}},
        {{"--serial", "QX2026120900005"}, {5}},
        {{"--outcome", "fail"}, {1}},
        {{"--recipe", "Q8-EOL"}, {3}},
        {{"--since", "2026-12-10T00:00+01:00", "--until", "2026-12-10T11:00+01:00"}, {5, 4}},
        {{"--station", "EOL-2", "--limit", "1"}, {7}},
    };
    for (const Search& s : searches) {
        SCOPED_TRACE(s.options.join(' ').toStdString());
        const CliResult r = cli(QStringList{"--json", "station", "history"} + s.options);
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
        std::vector<QString> got, want;
        for (const QJsonValue& v : r.last().value("runs").toArray())
            got.push_back(v.toObject().value("run_id").toString());
        for (int n : s.runs)
            want.push_back(SampleRunId(n));
        EXPECT_EQ(got, want);
    }

    const CliResult stats = cli({"--json", "station", "stats", "--by", "day"});
    ASSERT_EQ(stats.code, 0) << stats.err.toStdString();
    struct Counts {
        const char* group;
        int runs, pass, firstAttempts, firstPass, retests;
    };
    // B3's ERROR tested nothing of the pack: its PASS is B3's first attempt.
    const Counts expected[] = {{"2026-12-09", 3, 2, 2, 1, 1}, {"2026-12-10", 4, 3, 3, 3, 0}, {"total", 7, 5, 5, 4, 1}};
    QJsonArray groups = stats.last().value("groups").toArray();
    groups.append(stats.last().value("total"));
    ASSERT_EQ(groups.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const QJsonObject g = groups[i].toObject();
        SCOPED_TRACE(expected[i].group);
        EXPECT_EQ(g.value("group").toString(), QLatin1String(expected[i].group));
        EXPECT_EQ(g.value("runs").toInt(), expected[i].runs);
        EXPECT_EQ(g.value("pass").toInt(), expected[i].pass);
        EXPECT_EQ(g.value("first_attempts").toInt(), expected[i].firstAttempts);
        EXPECT_EQ(g.value("first_pass").toInt(), expected[i].firstPass);
        EXPECT_EQ(g.value("retests").toInt(), expected[i].retests);
    }
    EXPECT_DOUBLE_EQ(stats.last().value("total").toObject().value("first_pass_yield").toDouble(), 80.0);
    EXPECT_EQ(stats.last().value("total").toObject().value("failures").toObject(),
              (QJsonObject{{"check.cell_spread", 1}, {"identify.error", 1}}));

    const CliResult passport = cli({"--json", "station", "passport", "B1"});
    ASSERT_EQ(passport.code, 0) << passport.err.toStdString();
    const QJsonObject p = passport.last().value("passport").toObject();
    EXPECT_EQ(p.value("date_of_manufacture").toString(), "2026-12-09"); // its first PASS, not its first run
    EXPECT_EQ(p.value("last_test").toObject().value("run_id").toString(), SampleRunId(7));
    EXPECT_EQ(p.value("serial_number").toString(), "QX2026120900007");
    EXPECT_EQ(p.value("soh").toObject().value("value").toDouble(), 99.5);
    EXPECT_EQ(p.value("rated_capacity").toObject().value("unit").toString(), "Ah");
    EXPECT_EQ(cli({"station", "passport", "B9"}).code, 1);
    // B1 scanned again at EOL-2, refused as passed there already: no test.
    QJsonObject refused = SampleRecord(run(8, "B1", "EOL-2", "FAIL", "scan.already_passed", At(10, 13)));
    refused["steps"] = QJsonArray{QJsonObject{{"index", 0}, {"name", "scan"}, {"kind", "scan"}, {"outcome", "FAIL"}}};
    refused["measurements"] = QJsonArray{QJsonObject{{"step", 0}, {"name", "already_passed"}, {"value", true}, {"outcome", "FAIL"}}};
    QDir().mkpath(path("again"));
    ASSERT_TRUE(WriteRecordFile(path("again/8.json"), refused));
    ASSERT_EQ(cli({"station", "import", path("again")}).code, 0);
    EXPECT_EQ(cli({"--json", "station", "passport", "B1"}).last().value("passport").toObject().value("last_test"),
              p.value("last_test"));

    QString error;
    auto records = StationRecords::open({localPath(), {}}, error);
    ASSERT_TRUE(records) << error.toStdString();
    EXPECT_EQ(records->passedBefore("B1", "EOL-1", error), std::optional<bool>(true));
    EXPECT_EQ(records->passedBefore("B4", "EOL-1", error), std::optional<bool>(false)); // passed elsewhere only
    EXPECT_EQ(records->passedBefore("B3", "EOL-1", error), std::optional<bool>(true));
    // A barcode holding an escape sequence is listed escaped, never sent to
    // the terminal raw.
    ASSERT_TRUE(records->store(SampleRecord(run(9, "B9\x1b[2J", "EOL-1", "PASS", "", At(10, 14))), error));
    const CliResult listed = cli({"station", "history", "--limit", "1"});
    EXPECT_TRUE(listed.out.contains(QStringLiteral("B9\\x1b[2J")) && !listed.out.contains(QLatin1Char('\x1b'))) << listed.out.toStdString();
    // A run without a station id: its PASS is found by a run without one.
    ASSERT_TRUE(records->store(SampleRecord(run(10, "B8", "", "PASS", "", At(10, 13))), error)) << error.toStdString();
    EXPECT_EQ(records->passedBefore("B8", QString(), error), std::optional<bool>(true));
}

// A number is the pack's from the moment it may have been written into it:
// only numbers never written go back, a pack tested again keeps its own,
// and a reservation its process left behind is settled.
TEST_F(RecordStoreTest, serialNumbersWrittenIntoAPackAreNeverHandedToAnother)
{
    auto db = OpenMigrated(localPath());
    SqlSerialSequence seq(*db);
    QString error;
    const QString key = QStringLiteral("QX20261209");
    const auto take = [&](const char* run, const char* barcode) { return seq.reserve(key, run, barcode, error).value_or(SerialGrant{}); };
    const auto grant = [&](qint64 n, const char* value) { return SerialGrant{key, n, value, false}; };
    EXPECT_EQ(take("r1", "B1").number, 1);
    EXPECT_EQ(take("r2", "B2").number, 2);
    EXPECT_EQ(take("r3", "B3").number, 3);
    EXPECT_EQ(seq.reserve("QX20261210", "r9", "B9", error)->number, 1); // a key of its own
    ASSERT_TRUE(seq.bind(grant(1, "QX1"), "r1", "B1", "UID1", error)) << error.toStdString();
    ASSERT_TRUE(seq.bind(grant(3, "QX3"), "r3", "B3", {}, error));
    EXPECT_FALSE(seq.bind(grant(3, "QX3"), "r2", "B2", {}, error)); // not r2's
    EXPECT_TRUE(seq.settle(grant(1, "QX1"), "r1", true, true, error));   // passed: committed
    EXPECT_TRUE(seq.settle(grant(2, "QX2"), "r2", false, false, error)); // never written: back
    EXPECT_TRUE(seq.settle(grant(2, "QX2"), "r2", false, false, error)); // twice is harmless
    EXPECT_TRUE(seq.settle(grant(3, "QX3"), "r3", true, false, error));  // failed after the write: B3's still
    EXPECT_EQ(take("r4", "B4").number, 2); // the number never written comes back first
    EXPECT_EQ(take("r5", "B5").number, 4); // 3 is in B3
    const SerialGrant retest = take("r6", "B3");
    EXPECT_TRUE(retest.reused);
    EXPECT_EQ(retest.number, 3);
    EXPECT_EQ(retest.value, QStringLiteral("QX3"));
    EXPECT_TRUE(seq.bind(retest, "r6", "B3", "UID3", error));
    EXPECT_FALSE(seq.bind(retest, "r6", "B4", {}, error)); // another pack's
    EXPECT_TRUE(seq.settle(retest, "r6", true, true, error));
    EXPECT_EQ(Scalar(*db, "SELECT COUNT(*) FROM serial_numbers WHERE state = 'committed'"), 2);
    EXPECT_FALSE(seq.settle(grant(7, "QX7"), "r1", true, true, error)); // never reserved

    // r5's process was killed: its reservation is given back at the next
    // start; a live one (r4, this process) stays.
    QSqlQuery& mark = db->prepared("UPDATE serial_numbers SET holder = ? WHERE key = ? AND number = 4");
    mark.bindValue(0, ThisProcessHolder().section('/', 0, 0) + QStringLiteral("/999999999/1"));
    mark.bindValue(1, key);
    ASSERT_TRUE(db->exec(mark, error));
    EXPECT_EQ(seq.settleAbandoned(error), 1);
    EXPECT_EQ(take("r7", "B7").number, 4);
    EXPECT_TRUE(HolderAlive(ThisProcessHolder()));
}

TEST_F(RecordStoreTest, processKilledWhileCommittingLeavesEveryRunWholeOrAbsent)
{
    std::vector<SampleRun> runs;
    for (int n = 1; n <= 240; ++n) {
        SampleRun r;
        r.number = n;
        r.measurements = 200;
        r.traceBytes = 4000;
        runs.push_back(r);
    }
    const QString folder = recordFolder(QStringLiteral("results"), runs);
    for (const int killAt : {1, 60, 150}) {
        SCOPED_TRACE(killAt);
        QProcess import;
        import.setProcessEnvironment(environment());
        import.start(QStringLiteral(BMS_CLI), {"station", "import", folder});
        ASSERT_TRUE(import.waitForStarted());
        ASSERT_TRUE(WaitUntil([&] { return QFile::exists(localPath() + "-wal") || import.state() != QProcess::Running; }, 30000));
        auto db = OpenMigrated(localPath());
        ASSERT_TRUE(db);
        ASSERT_TRUE(WaitUntil([&] { return Scalar(*db, "SELECT COUNT(*) FROM runs") >= killAt; }, 60000));
        import.kill();
        import.waitForFinished();
        ASSERT_EQ(import.exitStatus(), QProcess::CrashExit) << "the import ended before it was killed";
        // Every run kept has all its rows and waits for the line.
        EXPECT_EQ(Scalar(*db, "SELECT COUNT(*) FROM runs r WHERE"
                              " (SELECT COUNT(*) FROM measurements m WHERE m.run_id = r.run_id) <> 200"
                              " OR (SELECT COUNT(*) FROM steps s WHERE s.run_id = r.run_id) <> 5"
                              " OR (SELECT COUNT(*) FROM attachments a WHERE a.run_id = r.run_id) <> 1"
                              " OR NOT EXISTS (SELECT 1 FROM forward_queue q WHERE q.run_id = r.run_id)"),
                  0);
        EXPECT_EQ(Scalar(*db, "SELECT COUNT(*) FROM measurements WHERE run_id NOT IN (SELECT run_id FROM runs)"), 0);
    }
    const CliResult rest = cli({"--json", "station", "import", folder});
    ASSERT_EQ(rest.code, 0) << rest.err.toStdString();
    EXPECT_EQ(rest.last().value("imported").toInt() + rest.last().value("already_kept").toInt(), 240);
    auto db = OpenMigrated(localPath());
    EXPECT_EQ(Scalar(*db, "SELECT COUNT(*) FROM runs"), 240);
    EXPECT_EQ(Scalar(*db, "SELECT COUNT(*) FROM measurements"), 240 * 200);
}

TEST_F(RecordStoreTest, exportsOpenInASpreadsheetWithAColumnPerMeasurement)
{
    QJsonObject unusual = UnusualRecord();
    QDir().mkpath(path("results"));
    ASSERT_TRUE(WriteRecordFile(path("results/a.json"), SampleRecord({})));
    ASSERT_TRUE(WriteRecordFile(path("results/b.json"), unusual));
    ASSERT_EQ(cli({"station", "import", path("results")}).code, 0);

    ASSERT_EQ(cli({"station", "export", "--format", "xlsx", "--out", path("runs.xlsx")}).code, 0);
    QString error;
    const auto x = ReadXlsx(path("runs.xlsx"), &error);
    ASSERT_TRUE(x) << error.toStdString();
    ASSERT_EQ(x->maxRow(), 3);
    // Each header names one column; a measurement's goes with its step's name.
    std::map<QString, int> column;
    for (int c = 1; c <= x->maxColumn(); ++c)
        EXPECT_TRUE(column.emplace(x->text(1, c), c).second) << "two columns " << x->text(1, c).toStdString();
    const int spread = column["check.cell_spread (mV)"], barcode = column["barcode"];
    ASSERT_GT(spread, 0);
    EXPECT_EQ(x->text(3, column["serial_number"]), "QX2026120900002"); // the run's, not the one measured before
    EXPECT_EQ(x->text(3, column["identify.serial_number"]), "QX-OLD");
    EXPECT_EQ(x->cell(3, column["check.alarm_word"]).at(1), QJsonValue(true));
    EXPECT_EQ(x->cell(2, column["retest"]).at(1), QJsonValue(false));
    EXPECT_TRUE(x->isNumber(2, spread));
    EXPECT_EQ(x->number(2, spread), 12);
    EXPECT_EQ(x->number(3, spread), 42);
    EXPECT_EQ(x->text(1, 1), "run_id");
    EXPECT_EQ(x->text(2, 1), SampleRunId(1));
    EXPECT_EQ(x->text(3, barcode), "QB2026120900001");

    const CliResult csv = cli({"station", "export", "--format", "csv"});
    ASSERT_EQ(csv.code, 0) << csv.err.toStdString();
    EXPECT_TRUE(csv.out.startsWith("run_id,")); // no byte order mark on stdout
    ASSERT_EQ(cli({"station", "export", "--format", "csv", "--out", path("runs.csv")}).code, 0);
    QFile file(path("runs.csv"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "\xEF\xBB\xBF" + csv.out.toUtf8()); // a spreadsheet reads "°C" as UTF-8
    const QStringList lines = csv.out.split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[2].contains(",\"QB,\"\"1\"\"\",")) << lines[2].toStdString(); // RFC 4180 quoting

    const CliResult json = cli({"station", "export", "--format", "json", "--barcode", "QB2026120900001", "--outcome", "FAIL"});
    ASSERT_EQ(json.code, 0);
    EXPECT_EQ(QJsonDocument::fromJson(json.out.toUtf8()).array(), QJsonArray{unusual});

    // A limit that leaves runs out says so.
    const CliResult first = cli({"station", "export", "--format", "csv", "--limit", "1"});
    EXPECT_EQ(first.out.split("\r\n", Qt::SkipEmptyParts).size(), 2);
    EXPECT_TRUE(first.err.contains("only the first 1 runs that match were written (--limit N for more, 0 for all)"))
        << first.err.toStdString();
    EXPECT_FALSE(cli({"station", "export", "--format", "csv", "--limit", "2"}).err.contains("only the first"));

    EXPECT_EQ(cli({"station", "export", "--format", "xlsx", "--out", path("runs.xlsx")}).code, 2); // not overwritten
}

} // namespace
