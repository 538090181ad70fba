// The Station tab's core without a display: event lines cut from pieces of
// any size, a fixture's model driven by tables of event lines and process
// endings, the limits in words, the settings file (its user's alone) and its
// password, the scan check against the recipe, a fixture's process
// answered and aborted step by step (a stand-in program that ignores what
// it is told), and the line database's password kept off its command line.
#include "EventLines.h"
#include "FixtureModel.h"
#include "FixtureRunner.h"
#include "KeyBurst.h"
#include "QtTestSupport.h"
#include "Record.h"
#include "RecordsWorker.h"
#include "RunTrail.h"
#include "ScanCheck.h"
#include "StationConfig.h"
#include "StationWords.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QThread>
#include <tuple>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace bms::stationtab;
using bms::station::Outcome;
using bms::station::Limits;
using bms::station::RecipeStep;
using bms::test::WaitUntil;

namespace {

const auto* const kQt = ::testing::AddGlobalTestEnvironment(new bms::test::QtEnvironment<>);

QJsonObject Json(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

const char* const kStart =
    R"j({"event":"run_start","run_id":"r1","steps":[{"index":0,"name":"identify","kind":"identify"},)j"
    R"j({"index":1,"name":"check","kind":"check"},{"index":2,"name":"prompt","kind":"prompt"}]})j";

} // namespace

TEST(StationTabLines, linesAreWholeWhateverThePiecesAndOverlongOnesAreDropped)
{
    const QByteArray text = "{\"a\":1}\n{\"b\":2}\n\n{\"c\":3}\n";
    for (int piece : {1, 2, 3, 7, 100}) {
        LineSplitter splitter;
        std::vector<QByteArray> lines;
        for (qsizetype at = 0; at < text.size(); at += piece)
            splitter.feed(text.mid(at, piece), lines);
        EXPECT_EQ(lines, (std::vector<QByteArray>{"{\"a\":1}", "{\"b\":2}", "", "{\"c\":3}"})) << piece;
    }
    LineSplitter bounded(8);
    std::vector<QByteArray> lines;
    bounded.feed("0123456789abc", lines);
    bounded.feed("def\nshort\nrest", lines);
    EXPECT_EQ(lines, std::vector<QByteArray>{"short"});
    EXPECT_EQ(bounded.droppedLines(), 1);
    EXPECT_EQ(bounded.rest(), QByteArray("rest"));

    // The record event is known without reading its megabytes, whatever
    // the order of its keys and the blanks between them; any other line is
    // parsed, and a line that is no object of a known kind is nothing.
    const QByteArray trace = R"j({"trace":")j" + QByteArray(100000, 'A') + R"j(\"}\"event\":\"step_end\"", "list": [{"a": "]"}]})j";
    for (const QByteArray& record : {R"j({"errors":[],"event":"record","record":)j" + trace + "}",
                                     R"j({ "record" : )j" + trace + R"j( , "event" : "record" })j"}) {
        const auto e = ParseEventLine(record);
        ASSERT_TRUE(e && std::holds_alternative<bms::station::RecordEvent>(e->event)) << record.left(80).toStdString();
        EXPECT_TRUE(std::get<bms::station::RecordEvent>(e->event).record.isEmpty());
    }
    const auto stepEnd = ParseEventLine(R"j({"errors":["x"],"event":"step_end","index":2})j");
    ASSERT_TRUE(stepEnd);
    EXPECT_EQ(std::get<bms::station::StepEndEvent>(stepEnd->event).index, 2);
    EXPECT_EQ(stepEnd->errors, QStringList{"x"});
    EXPECT_FALSE(ParseEventLine("Error opening serial port"));
    EXPECT_FALSE(ParseEventLine("[1,2]"));
    EXPECT_FALSE(ParseEventLine(R"j({"event":"coffee_break"})j"));
}

TEST(StationTabModel, eventsAndEndingsGiveTheBannerTheReasonAndTheSteps)
{
    struct Case {
        const char* name;
        std::vector<const char*> events;
        ProcessEnd end;
        bool aborting;
        Outcome verdict;
        const char* reason;      // contained in the reason
        QStringList outcomes;    // of the three steps
        int failures;
    };
    const Case cases[] = {
        {"a limit failed: the measurement with its limits, the rest not run",
         {kStart, R"j({"event":"step_start","index":0,"attempt":1})j",
          R"j({"event":"measurement","step_name":"identify","name":"uid","value":"0123456789ABCDEF01234567","outcome":"PASS"})j",
          R"j({"event":"step_end","index":0,"outcome":"PASS","duration_s":0.2})j",
          R"j({"event":"step_start","index":1,"attempt":1})j",
          R"j({"event":"measurement","step_name":"check","name":"cell_3","value":3050,"unit":"mV","limits":{"low":3200,"high":3400},"outcome":"FAIL","reason":"cell_3 3050 mV below its low limit 3200 mV"})j",
          R"j({"event":"step_end","index":1,"outcome":"FAIL"})j",
          R"j({"event":"run_end","outcome":"FAIL","failure_code":"check.cell_3","failure_reason":"cell_3 3050 mV below its low limit 3200 mV","record":"/r/r1.json","exit":1})j"},
         {1, false, {}}, false, Outcome::Fail, "below its low limit", {"PASS", "FAIL", "NOT_RUN"}, 1},
        {"a step tried again: only the last attempt's failures count",
         {kStart, R"j({"event":"step_start","index":1,"attempt":1})j",
          R"j({"event":"measurement","step_name":"check","name":"soh","value":80,"unit":"%","limits":{"low":90},"outcome":"FAIL","reason":"x"})j",
          R"j({"event":"step_retry","index":1})j", R"j({"event":"step_start","index":1,"attempt":2})j",
          R"j({"event":"step_end","index":1,"outcome":"PASS"})j",
          R"j({"event":"run_end","outcome":"PASS","failure_code":null,"failure_reason":"","record":"/r/r1.json","exit":0})j"},
         {0, false, {}}, false, Outcome::Pass, "", {"NOT_RUN", "PASS", "NOT_RUN"}, 0},
        {"a PASS whose record was not written is an ERROR",
         {kStart, R"j({"event":"error","message":"The record cannot be written: disk full"})j",
          R"j({"event":"run_end","outcome":"PASS","failure_code":null,"failure_reason":"","record":null,"exit":4})j"},
         {4, false, {}}, false, Outcome::Error, "not written: The record cannot be written: disk full", {"NOT_RUN", "NOT_RUN", "NOT_RUN"}, 0},
        {"the program died mid-step: ERROR, that step ERROR",
         {kStart, R"j({"event":"step_start","index":0,"attempt":1})j", R"j({"event":"step_end","index":0,"outcome":"PASS"})j",
          R"j({"event":"step_start","index":1,"attempt":1})j"},
         {9, true, "free(): invalid pointer\n"}, false, Outcome::Error, "ended without a result (it was killed)",
         {"PASS", "ERROR", "NOT_RUN"}, 0},
        {"the port did not open: not tested, with the reason",
         {R"j({"error":{"kind":"port","message":"Error opening serial port (/dev/ttyUSB3)"},"errors":["Error opening serial port (/dev/ttyUSB3)"],"exit":3})j"},
         {3, false, {}}, false, Outcome::Error, "Not tested: Error opening serial port (/dev/ttyUSB3)", {}, 0},
        {"killed after its record was written: the record's outcome, not \"no record\"",
         {kStart, R"j({"event":"step_start","index":2,"attempt":1})j", R"j({"event":"step_end","index":2,"outcome":"PASS"})j",
          R"j({"event":"record","path":"/r/r1.json","record":{"outcome":"PASS","failure_code":null}})j"},
         {9, true, {}}, true, Outcome::Pass, "its record was written", {"NOT_RUN", "NOT_RUN", "PASS"}, 0},
        {"an abort the program did not obey: killed, no record",
         {kStart, R"j({"event":"step_start","index":2,"attempt":1})j"}, {9, true, {}}, true, Outcome::Error,
         "aborted and its test program did not end", {"NOT_RUN", "NOT_RUN", "ERROR"}, 0},
        {"an abort obeyed",
         {kStart, R"j({"event":"step_start","index":2,"attempt":1})j", R"j({"event":"step_end","index":2,"outcome":"ABORTED"})j",
          R"j({"event":"run_end","outcome":"ABORTED","failure_code":"prompt.aborted","failure_reason":"aborted by the operator","record":"/r/r1.json","exit":5})j"},
         {5, false, {}}, true, Outcome::Aborted, "aborted by the operator", {"NOT_RUN", "NOT_RUN", "ABORTED"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureModel model;
        model.begin(QStringLiteral("202612090001"));
        for (const char* e : c.events)
            model.event(Json(e));
        if (c.aborting)
            model.aborting();
        EXPECT_TRUE(model.busy());
        model.ended(c.end);
        const FixtureState& s = model.state();
        EXPECT_FALSE(model.busy());
        EXPECT_EQ(s.verdict, c.verdict);
        EXPECT_TRUE(s.reason.contains(QLatin1String(c.reason))) << s.reason.toStdString();
        QStringList outcomes;
        for (const StepRow& row : s.steps)
            outcomes.append(row.outcome ? bms::station::OutcomeName(*row.outcome) : QString());
        EXPECT_EQ(outcomes, c.outcomes);
        EXPECT_EQ(int(s.failures.size()), c.failures);
    }
}

// Lines a real `station run --json` printed (tests/station/data, captured by
// scripts/refresh-station-events: the example recipe against a virtual pack,
// passing and with cell 3 250 mV low), cut into pieces of any size: the
// panel gets the run's verdict, steps and failing measurement, and the run's
// trail the same steps, measurements and pack as the run's own record.
TEST(StationTabModel, aRealRunsLinesGiveThePanelAndTheTrailWhatTheRunsRecordSays)
{
    struct Case {
        const char* file;
        const char* barcode; // given to the run, as the tab gives it
        Outcome verdict;
        const char* failureCode;
        size_t failures;     // cell_3 and cell_spread
        const char* failure; // the panel's first line
    };
    const Case cases[] = {
        {"eol-pass.jsonl", "202612090001", Outcome::Pass, "", 0, nullptr},
        {"eol-fail.jsonl", "202612090002", Outcome::Fail, "check.cell_3", 2, " mV (limits 3200 to 3400 mV)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        QFile file(QStringLiteral(STATION_DATA "/") + QLatin1String(c.file));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        LineSplitter splitter;
        std::vector<QByteArray> lines;
        for (qsizetype at = 0; at < text.size(); at += 777)
            splitter.feed(text.mid(at, 777), lines);
        FixtureModel model;
        RunTrail trail;
        model.begin(QLatin1String(c.barcode));
        trail.begin(RunnerSettings{}, QLatin1String(c.barcode));
        bms::station::RunRecord own;
        for (const QByteArray& line : lines) {
            const auto e = ParseEventLine(line);
            ASSERT_TRUE(e) << line.left(200).toStdString();
            model.event(*e);
            trail.event(e->event);
            if (std::holds_alternative<bms::station::RecordEvent>(e->event))
                own = bms::station::RunRecord::fromJson(QJsonDocument::fromJson(line).object().value("record").toObject());
        }
        model.ended({bms::station::OutcomeExitCode(c.verdict), false, {}});
        const FixtureState& s = model.state();
        EXPECT_EQ(s.verdict, c.verdict);
        EXPECT_EQ(s.failureCode, QLatin1String(c.failureCode));
        EXPECT_TRUE(s.recordPath.endsWith(own.runId + QStringLiteral(".json"))) << s.recordPath.toStdString();
        EXPECT_EQ(s.uid, own.pack.uid.value_or(QString()));
        EXPECT_EQ(s.serialNumber, own.pack.serialNumber.value_or(QString()));
        EXPECT_EQ(s.barcode, own.pack.barcode.value_or(QString()));
        ASSERT_EQ(s.failures.size(), c.failures);
        if (c.failure) {
            EXPECT_TRUE(FailureLine(s.failures[0]).startsWith(QStringLiteral("cell_3 30"))
                        && FailureLine(s.failures[0]).endsWith(QLatin1String(c.failure)))
                << FailureLine(s.failures[0]).toStdString();
        }
        ASSERT_EQ(s.steps.size(), own.steps.size());
        for (size_t i = 0; i < own.steps.size(); ++i)
            EXPECT_TRUE(s.steps[i].name == own.steps[i].name && s.steps[i].outcome == own.steps[i].outcome) << i;

        // The trail is the run's own record but for how it ended.
        const bms::station::RunRecord kept = bms::station::RunRecord::fromJson(trail.lostRecord(QStringLiteral("lost")));
        EXPECT_EQ(kept.runId, own.runId);
        EXPECT_EQ(kept.recipeSha256, own.recipeSha256);
        const auto pack = [](const bms::station::PackIdentity& p) {
            return std::tuple(p.barcode, p.uid, p.uidCrc, p.serialNumber, p.hwVersion, p.swBefore, p.swAfter, p.cells);
        };
        EXPECT_EQ(pack(kept.pack), pack(own.pack));
        ASSERT_EQ(kept.steps.size(), own.steps.size());
        for (size_t i = 0; i < own.steps.size(); ++i) {
            const auto step = [](const bms::station::StepRecord& r) { return std::tuple(r.name, r.kind, r.outcome, r.retries, r.reason); };
            EXPECT_EQ(step(kept.steps[i]), step(own.steps[i])) << i;
        }
        ASSERT_EQ(kept.measurements.size(), own.measurements.size());
        for (size_t i = 0; i < own.measurements.size(); ++i)
            EXPECT_EQ(kept.measurements[i].toJson(), own.measurements[i].toJson()) << i;
    }
}

TEST(StationTabModel, promptsOpenRefuseAndCloseAndTheNextPackStartsClean)
{
    FixtureModel model;
    model.begin(QStringLiteral("A"));
    model.event(Json(kStart));
    model.event(Json(R"j({"event":"measurement","step":0,"step_name":"identify","name":"uid","value":"U1","outcome":"INFO"})j"));
    model.event(Json(R"j({"event":"measurement","step":0,"step_name":"identify","name":"barcode","value":"OLD","outcome":"INFO"})j"));
    EXPECT_EQ(model.state().barcode, QStringLiteral("A")) << "the barcode the pack held before is not the one scanned";
    model.event(Json(R"j({"event":"prompt","id":"p1","kind":"value","text":"Meter reading (mA)","timeout_s":600})j"));
    EXPECT_EQ(model.state().prompt.id, QStringLiteral("p1"));
    model.event(Json(R"j({"event":"prompt_refused","id":"p1","reason":"'abc' is not a number"})j"));
    EXPECT_EQ(model.state().prompt.refused, QStringLiteral("'abc' is not a number"));
    model.event(Json(R"j({"event":"prompt_closed","id":"p0","how":"cancelled"})j"));
    EXPECT_EQ(model.state().prompt.id, QStringLiteral("p1")) << "another prompt's closing leaves this one";
    model.event(Json(R"j({"event":"prompt_closed","id":"p1","how":"answered"})j"));
    EXPECT_TRUE(model.state().prompt.id.isEmpty());
    model.ended({0, true, {}});

    // A refused scan leaves the last banner; the next pack clears everything.
    model.refuse(QStringLiteral("Refused: barcode \"1\" does not match \\d{12}"));
    EXPECT_EQ(model.state().verdict, Outcome::Error);
    EXPECT_EQ(model.state().uid, QStringLiteral("U1"));
    model.begin(QStringLiteral("B"));
    EXPECT_FALSE(model.state().verdict);
    EXPECT_TRUE(model.state().uid.isEmpty() && model.state().message.isEmpty() && model.state().steps.empty());
}

TEST(StationTabModel, limitsInWords)
{
    const std::pair<const char*, const char*> cases[] = {
        {R"j({"low":3200,"high":3400})j", "3200 to 3400 mV"},
        {R"j({"low":90})j", "at least 90 mV"},
        {R"j({"high":40.5})j", "at most 40.5 mV"},
        {R"j({"equals":"2.1.0"})j", "= \"2.1.0\""},
        {R"j({"equals":16})j", "= 16 mV"},
        {R"j({"matches":"\\d{12}"})j", "matches \\d{12}"},
        {R"j({"mask":65535})j", "mask 0xFFFF"},
    };
    for (const auto& [limits, text] : cases)
        EXPECT_EQ(LimitsText(Limits::fromJson(Json(limits)), QStringLiteral("mV")), QString::fromUtf8(text)) << limits;
}

// The counters, the failing measurements and the database's errors as the
// operator reads them.
TEST(StationTabWords, countsFailuresAndDatabaseErrorsInTheOperatorsWords)
{
    const QDateTime six(QDate(2026, 12, 9), QTime(6, 0));
    bms::records::StatsRow one;
    one.runs = one.pass = one.firstAttempts = one.firstPass = 1;
    EXPECT_EQ(ShiftCountersText(one, six), QStringLiteral("Shift since 06:00:  1 run   PASS 1   FAIL 0   first-pass yield 100.0 %"));
    bms::records::StatsRow shift;
    shift.runs = 7;
    shift.pass = 3;
    shift.fail = 1;
    shift.error = 2;
    shift.aborted = 1;
    shift.firstAttempts = 3;
    shift.firstPass = 2;
    EXPECT_EQ(ShiftCountersText(shift, six),
              QStringLiteral("Shift since 06:00:  7 runs   PASS 3   FAIL 1   station losses: ERROR 2, ABORTED 1   first-pass yield 66.7 %"));

    const Limits mask = Limits::fromJson(Json(R"j({"mask":65535})j"));
    EXPECT_EQ(FailureLine({"check", "alarm", MeasuredText(64, {}, mask), LimitsText(mask, {}), {}}), QStringLiteral("alarm 0x0040 (mask 0xFFFF)"));
    const Limits range = Limits::fromJson(Json(R"j({"low":3200,"high":3400})j"));
    EXPECT_EQ(FailureLine({"check", "cell_3", MeasuredText(3050, "mV", range), LimitsText(range, "mV"), {}}),
              QStringLiteral("cell_3 3050 mV (limits 3200 to 3400 mV)"));

    const std::pair<const char*, const char*> errors[] = {
        {"database is locked Unable to fetch row", "the records database is busy: another program is writing to it"},
        {"database /x/station.db: file is not a database", "the records database is damaged"},
        {"cannot open /x/station.db: unable to open database file", "the records database cannot be opened"},
        {"near \"SELEC\": syntax error", "the records database did not answer"},
    };
    for (const auto& [raw, words] : errors)
        EXPECT_EQ(DatabaseErrorWords(QString::fromUtf8(raw)), QString::fromUtf8(words)) << raw;
}

// A scanner's keys come a few milliseconds apart; a person's, slower.
TEST(StationTabKeys, aScannersLineIsToldFromAPersonsTyping)
{
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, qint64>> keys; // text ("" edits), time
        qint64 end;
        std::optional<QString> line;
    };
    const Case cases[] = {
        {"a scanner", {{"2", 0}, {"0", 4}, {"2", 8}, {"6", 12}, {"1", 16}}, 20, QStringLiteral("20261")},
        {"a person", {{"1", 0}, {"0", 120}, {"0", 240}, {"1", 390}, {"2", 500}}, 650, std::nullopt},
        {"a person's keys, then a scan", {{"Q", 0}, {"B", 200}, {"2", 400}, {"0", 402}, {"2", 404}, {"6", 406}}, 408, QStringLiteral("2026")},
        {"Return long after a fast line", {{"2", 0}, {"0", 2}, {"2", 4}, {"6", 6}}, 200, std::nullopt},
        {"too short for a barcode", {{"4", 0}, {"2", 2}}, 4, std::nullopt},
        {"an edit in the middle", {{"2", 0}, {"0", 2}, {"", 4}, {"2", 6}, {"6", 8}}, 10, std::nullopt},
    };
    for (const Case& c : cases) {
        KeyBurst burst;
        for (const auto& [text, ms] : c.keys) {
            if (*text)
                burst.key(QString::fromLatin1(text), ms);
            else
                burst.reset();
        }
        EXPECT_EQ(burst.end(c.end), c.line) << c.name;
    }
}

// A worker going away drops the questions still queued, never a record to
// be kept (a run killed as the window closes).
TEST(StationTabRecords, aRecordToKeepIsWrittenEvenWhenTheWorkerGoes)
{
    QTemporaryDir dir;
    bms::records::RecordsConfig config;
    config.localPath = dir.filePath(QStringLiteral("station.db"));
    std::atomic<int> asked = 0, kept = 0;
    {
        RecordsWorker worker(config);
        // The worker is busy while it goes, so the question after this one
        // is still queued then.
        worker.post([](bms::records::StationRecords*, const QString&) { QThread::msleep(300); });
        worker.post([&](bms::records::StationRecords*, const QString&) { ++asked; });
        worker.postKept([&](bms::records::StationRecords* records, const QString&) { kept += records ? 1 : 0; });
    }
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(kept, 1);
}

TEST(StationTabConfig, settingsComeBackAndThePasswordIsCheckedByItsHash)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sub/station.ini"));
    EXPECT_EQ(StationConfig::load(path).fixtureCount(), 0) << "no file: nothing configured";
    StationConfig c;
    c.recipe = QStringLiteral("/line/eol.toml");
    c.stationId = QStringLiteral("EOL-1");
    c.operatorName = QStringLiteral("anna");
    c.ports = {QStringLiteral("/dev/ttyUSB0"), QString(), QStringLiteral("demo")};
    c.shiftStart = QDateTime(QDate(2026, 12, 9), QTime(6, 0));
    EXPECT_TRUE(c.checkPassword(QStringLiteral("anything"))) << "no password: open";
    c.setPassword(QStringLiteral("s3cret"));
    QString error;
    ASSERT_TRUE(c.save(path, error)) << error.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("s3cret"));
    // It may hold the line database's password: its user's alone, in a
    // folder of their own; a file that was readable by all is tightened.
    const auto owner = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
    EXPECT_EQ(QFileInfo(path).permissions(), owner);
    EXPECT_EQ(QFileInfo(dir.filePath(QStringLiteral("sub"))).permissions(), owner | QFile::ExeOwner | QFile::ExeUser);
    file.setPermissions(owner | QFile::ReadGroup | QFile::ReadOther);
    ASSERT_TRUE(c.save(path, error)) << error.toStdString();
    EXPECT_EQ(QFileInfo(path).permissions(), owner);

    const StationConfig back = StationConfig::load(path);
    EXPECT_EQ(back.ports, c.ports);
    EXPECT_EQ(back.recipe, c.recipe);
    EXPECT_EQ(back.operatorName, c.operatorName);
    EXPECT_EQ(back.shiftStart, c.shiftStart);
    EXPECT_TRUE(back.locked());
    EXPECT_TRUE(back.checkPassword(QStringLiteral("s3cret")));
    EXPECT_FALSE(back.checkPassword(QStringLiteral("s3cret ")));
    EXPECT_FALSE(back.checkPassword(QString()));
    StationConfig other = back;
    other.setPassword(QStringLiteral("s3cret"));
    EXPECT_NE(other.passwordHash, back.passwordHash) << "salted";
}

TEST(StationTabScan, barcodesAreCheckedAgainstTheRecipeAndPortsByTheirDevice)
{
    RecipeGate gate;
    const QString recipe = QStringLiteral(STATION_RECIPES "/virtual-pack-eol.toml");
    EXPECT_EQ(gate.refusal(recipe, QStringLiteral("202612090001")), QString());
    // In the operator's words, never the regular expression.
    EXPECT_EQ(gate.refusal(recipe, QStringLiteral("20261209000")), QStringLiteral("Refused: 20261209000 needs 12 digits, 11 scanned"));
    EXPECT_EQ(gate.refusal(recipe, QStringLiteral("20261209000A")), QStringLiteral("Refused: 20261209000A needs 12 digits and nothing else"));
    RecipeStep scan;
    scan.pattern = QStringLiteral("QB[0-9]{13}");
    EXPECT_EQ(PatternRefusal(scan, QStringLiteral("QB1")), QStringLiteral("Refused: QB1 is not a barcode of the form this recipe tests"));
    scan.patternHint = QStringLiteral("QB and 13 digits");
    EXPECT_EQ(PatternRefusal(scan, QStringLiteral("QB1")), QStringLiteral("Refused: QB1 needs QB and 13 digits, 3 characters scanned"));
    EXPECT_FALSE(gate.allowsRetest());
    EXPECT_TRUE(gate.refusal(QStringLiteral("/nonexistent/eol.toml"), QStringLiteral("202612090001")).startsWith(QStringLiteral("The recipe cannot be used: ")));

    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("ttyFAKE0"));
    QFile(target).open(QIODevice::WriteOnly);
    QFile::link(target, dir.filePath(QStringLiteral("link")));
    EXPECT_EQ(PortIdentity(dir.filePath(QStringLiteral("link"))), PortIdentity(target));
    EXPECT_EQ(PortIdentity(QStringLiteral("COM3")), QStringLiteral("/dev/ttyS2"));
    EXPECT_EQ(PortIdentity(QStringLiteral("ttyUSB7")), QStringLiteral("/dev/ttyUSB7"));
}

// A stand-in for quorlex-bms-cli: a shell script that starts a run, asks,
// then ignores "!abort" (and, in a case, SIGINT and SIGTERM as well).
TEST(StationTabRunner, answersGoToTheOpenPromptAndAnAbortEscalatesUntilTheProgramEnds)
{
    QTemporaryDir dir;
    struct Case {
        const char* name;
        const char* traps;
        Verdict verdict;
    };
    const Case cases[] = {
        {"ends on SIGINT with its record", "trap 'echo \"{\\\"event\\\":\\\"run_end\\\",\\\"outcome\\\":\\\"ABORTED\\\",\\\"record\\\":\\\"/r.json\\\"}\"; exit 5' INT", Outcome::Aborted},
        {"ignores every signal it can", "trap '' INT TERM", Outcome::Error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString script = dir.filePath(QStringLiteral("fake-cli"));
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray("#!/bin/sh\n") + c.traps + "\n"
                   "echo '{\"event\":\"run_start\",\"run_id\":\"6a4c1d0e-5b7f-4e3a-9c2d-1f0e8b7a6c5d\",\"steps\":[{\"name\":\"prompt\",\"kind\":\"prompt\"}]}'\n"
                   "echo '{\"event\":\"step_start\",\"index\":0,\"attempt\":1}'\n"
                   "echo '{\"event\":\"prompt\",\"id\":\"p7\",\"kind\":\"value\",\"text\":\"Meter\"}'\n"
                   "read answer; echo \"$answer\" > \"$(dirname \"$0\")/answer\"\n"
                   "while :; do read line || sleep 0.05; done\n");
        file.close();
        file.setPermissions(file.permissions() | QFile::ExeOwner);

        FixtureRunner runner(3);
        runner.setAbortGraceMs(150);
        RunnerSettings settings;
        settings.program = script;
        settings.fixture = 3;
        ASSERT_TRUE(runner.start(settings, QStringLiteral("202612090001")));
        ASSERT_TRUE(WaitUntil([&] { return !runner.model().state().prompt.id.isEmpty(); }, 10000));
        runner.answer(QStringLiteral("10012\n5"));
        QFile answer(dir.filePath(QStringLiteral("answer")));
        ASSERT_TRUE(WaitUntil([&] { return answer.exists() && answer.size() > 0; }, 10000));
        ASSERT_TRUE(answer.open(QIODevice::ReadOnly));
        EXPECT_EQ(answer.readAll(), QByteArray("@p7 10012 5\n"));
        answer.remove();

        QJsonObject lost;
        QObject::connect(&runner, &FixtureRunner::recordLost, [&](const QJsonObject& record) { lost = record; });
        runner.abort();
        EXPECT_EQ(runner.model().state().phase, Phase::Aborting);
        ASSERT_TRUE(WaitUntil([&] { return !runner.busy(); }, 10000));
        EXPECT_EQ(runner.model().state().verdict, c.verdict);
        // A program that had to be killed leaves no record: the station
        // keeps one, a valid record of the run as far as it went.
        if (c.verdict != Outcome::Error) {
            EXPECT_TRUE(lost.isEmpty());
            continue;
        }
        EXPECT_EQ(runner.model().state().failureCode, QStringLiteral("run.error"));
        QString error;
        ASSERT_TRUE(bms::records::SplitRecord(lost, error)) << error.toStdString();
        EXPECT_EQ(lost.value("outcome").toString(), QStringLiteral("ERROR"));
        EXPECT_EQ(lost.value("failure_code").toString(), QStringLiteral("run.error"));
        EXPECT_EQ(lost.value("failure_reason").toString(), QStringLiteral("killed by the station: the run did not end after its abort (SIGKILL)"));
        EXPECT_EQ(lost.value("fixture").toString(), QStringLiteral("3"));
        EXPECT_EQ(lost.value("pack").toObject().value("barcode").toString(), QStringLiteral("202612090001"));
        EXPECT_EQ(lost.value("steps").toArray().at(0).toObject().value("outcome").toString(), QStringLiteral("ERROR"));
    }
}

// Every local user can read a process's command line (/proc/PID/cmdline),
// only its own user its environment: the run gets the line database, its
// password included, in its environment. The stand-in program tells its
// process id and what it found, then waits.
TEST(StationTabRunner, theLineDatabaseReachesTheRunInItsEnvironmentNotOnItsCommandLine)
{
    QTemporaryDir dir;
    const QString script = dir.filePath(QStringLiteral("fake-cli"));
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\necho \"$$ $QUORLEX_BMS_LINE_DB\" > \"$(dirname \"$0\")/seen\"\nwhile :; do read line || sleep 0.05; done\n");
    file.close();
    file.setPermissions(file.permissions() | QFile::ExeOwner);
    const QString url = QStringLiteral("postgresql://line:Pw1@eol/quorlex?password=Pw1");

    FixtureRunner runner(1);
    RunnerSettings settings;
    settings.program = script;
    settings.lineDb = url;
    ASSERT_TRUE(runner.start(settings, QStringLiteral("202612090001")));
    QFile seen(dir.filePath(QStringLiteral("seen")));
    ASSERT_TRUE(WaitUntil([&] { return seen.exists() && seen.size() > 0; }, 10000));
    ASSERT_TRUE(seen.open(QIODevice::ReadOnly));
    const QString said = QString::fromUtf8(seen.readAll()).trimmed();
    const QString pid = said.section(QLatin1Char(' '), 0, 0);
    EXPECT_EQ(said.section(QLatin1Char(' '), 1).toStdString(), url.toStdString());

    // Read as another user when the test runs as root (CI), else as this one.
    const auto asOther = [&](const char* what) {
        QProcess cat;
        const QString path = QStringLiteral("/proc/%1/%2").arg(pid, QLatin1String(what));
        if (::geteuid() == 0)
            cat.start(QStringLiteral("runuser"), {QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--"), QStringLiteral("cat"), path});
        else
            cat.start(QStringLiteral("cat"), {path});
        cat.waitForFinished(10000);
        return std::make_pair(cat.exitCode(), cat.readAllStandardOutput());
    };
    const auto [code, cmdline] = asOther("cmdline");
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(cmdline.contains("--barcode=202612090001")) << cmdline.toStdString();
    EXPECT_FALSE(cmdline.contains("Pw1") || cmdline.contains("eol")) << cmdline.toStdString();
    if (::geteuid() == 0) {
        EXPECT_NE(asOther("environ").first, 0) << "another user reads the run's environment";
    }
}

