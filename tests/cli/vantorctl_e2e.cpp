// vantorctl, the built executable, against the virtual instrument on a
// pseudo-terminal pinned as COM3 in a temporary port map: what each command
// writes, in each format, checked against what the instrument holds.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>
#include <thread>

#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <set>

#include "ArchiveRecord.h"
#include "CoreApplication.h"
#include "Csv.h"
#include "Dictionary.h"
#include "FileFaults.h"
#include "HistoryStore.h"
#include "LineTrace.h"
#include "MessageTable.h"
#include "PortLock.h"
#include "PortMap.h"
#include "ScreenCapture.h"
#include "SerialTransport.h"
#include "ServerStandIn.h"
#include "TempConfigHome.h"
#include "VirtualInstrument.h"
#include "WorkDir.h"

namespace vantor {
namespace {

using namespace std::chrono_literals;

constexpr int Port = 3;

struct Result {
  int Exit = -1;
  QString Out;
  QString Err;
  QList<QStringList> Csv() const { return ParseCsv(Out); }
  // One JSON object a line.
  std::vector<QJsonObject> Json() const {
    std::vector<QJsonObject> objects;
    for (const QString& line : Out.split('\n', Qt::SkipEmptyParts)) {
      objects.push_back(QJsonDocument::fromJson(line.toUtf8()).object());
    }
    return objects;
  }
};

QString Hex(const ArchiveRecordValue& record) {
  const ArchiveRecord r = ArchiveRecord::From(record);
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(r.Bytes.data()), ArchiveRecordBytes).toHex());
}

class Vantorctl : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::EnsureCoreApplication();
    // vantorctl and the test read times in one zone.
    qputenv("TZ", "UTC");
    ::tzset();
  }

  void SetUp() override {
    ASSERT_TRUE(sim.PinAs(Port));
    sim.SetFirmware("VNT-2 v1.07");
  }

  QProcessEnvironment Environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", home.Path());
    env.insert("TZ", "UTC");
    env.insert("LC_ALL", "C");
    return env;
  }

  void Start(QProcess& process, const QStringList& arguments) const {
    process.setProcessEnvironment(Environment());
    process.setWorkingDirectory(work.Path());
    process.start(VANTORCTL_EXECUTABLE, arguments);
    process.closeWriteChannel();
  }

  Result Run(const QStringList& arguments) const {
    QProcess process;
    Start(process, arguments);
    Result result;
    if (!process.waitForFinished(60000)) {
      ADD_FAILURE() << "vantorctl did not end: " << arguments.join(' ').toStdString();
      process.kill();
      process.waitForFinished();
    }
    result.Exit = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.Out = QString::fromUtf8(process.readAllStandardOutput());
    result.Err = QString::fromUtf8(process.readAllStandardError());
    return result;
  }

  // Variables 3 and 4 as the instrument would send them.
  std::vector<uint8_t> Wire() {
    return sim.WithLock([](sim::InstrumentModel& m) {
      std::vector<uint8_t> bytes(2 * 256);
      uint16_t n = m.Protocol().EncodeValue(IndexService, bytes.data());
      n += m.Protocol().EncodeValue(IndexSettings, bytes.data() + n);
      bytes.resize(n);
      return bytes;
    });
  }

  TempConfigHome home;
  test::WorkDir work;
  sim::VirtualInstrument sim;
};

TEST_F(Vantorctl, PortsListTheMapAndTheProbeAsksOnlyThePortsOfTheMap) {
  sim::SilentPort silent(5);
  ASSERT_TRUE(silent.Ok());
  PinPort(7, home.Path() + "/absent");

  const Result people = Run({"ports"});
  EXPECT_EQ(people.Exit, 0);
  const QStringList lines = people.Out.split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 3);
  EXPECT_TRUE(lines[0].startsWith("COM3   " + QString::fromStdString(sim.PtyPath())));
  EXPECT_TRUE(lines[0].endsWith("pseudo-terminal"));
  EXPECT_TRUE(lines[2].startsWith("COM7   ") && lines[2].endsWith("not connected"));

  const Result probed = Run({"ports", "--probe", "--format", "csv"});
  EXPECT_EQ(probed.Exit, 0);
  const QList<QStringList> rows = probed.Csv();
  ASSERT_EQ(rows.size(), 4);
  // The adapter's identity follows; a terminal and a missing device have none.
  EXPECT_EQ(rows[0],
            (QStringList{"port", "device", "description", "instrument answers", "firmware", "maker",
                         "product", "serial number", "USB id", "by-id path", "may be opened"}));
  EXPECT_EQ(rows[1], (QStringList{"3", QString::fromStdString(sim.PtyPath()), "pseudo-terminal",
                                  "true", "VNT-2 v1.07", "", "", "", "", "", "true"}));
  EXPECT_EQ(rows[2].mid(3, 2), (QStringList{"false", ""}));
  EXPECT_EQ(rows[3].mid(2, 3), (QStringList{"not connected", "false", ""}));
  EXPECT_EQ(silent.BytesReceived(), 19u);  // one read request of variable 3
}

TEST_F(Vantorctl, InfoAndSettingsShowCarryTheInstrumentsOwnValues) {
  sim.PrefillArchive(12);
  const ValueStorage values = sim.Values();
  const QString data = QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(values.DeviceData.data()), 20).toHex());

  const Result people = Run({"--port", "3", "info"});
  EXPECT_EQ(people.Exit, 0) << people.Err.toStdString();
  EXPECT_TRUE(people.Out.contains("firmware      VNT-2 v1.07\n"));
  EXPECT_TRUE(people.Out.contains("device data   " + data + "\n"));
  EXPECT_TRUE(people.Out.contains("archive       12 of 1350 records\n"));

  const QList<QStringList> csv = Run({"--port", "3", "--format", "csv", "info"}).Csv();
  ASSERT_EQ(csv.size(), 2);
  EXPECT_EQ(csv[0][7], "drift (s)");
  EXPECT_EQ(csv[1].mid(0, 5),
            (QStringList{"3", QString::fromStdString(sim.PtyPath()), "VNT-2 v1.07", "2", data}));
  EXPECT_EQ(csv[1].mid(8), (QStringList{"12", "false"}));

  const std::vector<QJsonObject> json = Run({"--format", "json", "info"}).Json();
  ASSERT_EQ(json.size(), 1u);
  EXPECT_EQ(json[0]["port"].toInt(), 3);
  EXPECT_EQ(json[0]["archive_records"].toInt(), 12);
  EXPECT_TRUE(json[0]["instrument_clock"].toString().endsWith("Z"));

  // The settings in the dictionary's names and their exact values.
  const QList<QStringList> settings = Run({"--format", "csv", "settings", "show"}).Csv();
  ASSERT_EQ(settings.size(), 1 + 14 + 13);
  EXPECT_EQ(settings[1], (QStringList{"3", "0", "Чувствительность ((мкЗв/ч)/(имп/c))", "0.0485"}));
  EXPECT_EQ(settings[13], (QStringList{"3", "12", "HV DAC", "2150"}));
  EXPECT_EQ(settings[15 + 8], (QStringList{"4", "8", "Период записи в архив, с", "60"}));
  EXPECT_EQ(settings[15 + 12], (QStringList{"4", "12", "#12", "9"}));
}

TEST_F(Vantorctl, LiveRidesOverACablePulledAndPutBack) {
  QProcess process;
  Start(process, {"live", "--count", "6", "--interval", "0.1", "--format", "csv"});
  ASSERT_TRUE(process.waitForReadyRead(10000));
  // Out for more than five polls, then back under a new terminal.
  sim.Unplug();
  std::this_thread::sleep_for(800ms);
  ASSERT_TRUE(sim.Plug());
  ASSERT_TRUE(process.waitForFinished(20000));
  EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
  EXPECT_EQ(ParseCsv(QString::fromUtf8(process.readAllStandardOutput())).size(), 1 + 6);
}

// The cable moved to another instrument under the same COM number while
// live runs, and that one pulled and put back: every reading goes under the
// instrument it came from, and standard error says once that another one is
// connected.
TEST_F(Vantorctl, LiveReadingsOfAnotherInstrumentOnThePortGoUnderThatInstrument) {
  sim.SetBackground(0.12);
  QProcess process;
  Start(process, {"live", "--count", "20", "--interval", "0.1", "--format", "csv"});
  QByteArray out;
  // Rows of the output so far, each with its dose rate.
  const auto ratesUntil = [&](const std::function<bool(const std::vector<float>&)>& enough) {
    std::vector<float> rates;
    for (int i = 0; i < 200; ++i) {
      rates.clear();
      const QList<QStringList> rows = ParseCsv(QString::fromUtf8(out));
      for (qsizetype r = 1; r < rows.size(); ++r) {
        rates.push_back(rows[r].value(1).toFloat());
      }
      if (enough(rates) || process.state() == QProcess::NotRunning) {
        break;
      }
      process.waitForReadyRead(100);
      out += process.readAllStandardOutput();
    }
    return rates;
  };
  ASSERT_TRUE(process.waitForStarted(10000));
  ASSERT_GE(ratesUntil([](const auto& rates) { return rates.size() >= 2; }).size(), 2u)
      << process.readAllStandardError().toStdString();

  sim.Unplug();
  sim::VirtualInstrument other;
  other.WithLock([](sim::InstrumentModel& m) {
    m.SetSerial("SN004719");
    return 0;
  });
  other.SetFirmware("VNT-2 v1.07");
  other.SetBackground(5.0);
  ASSERT_TRUE(other.PinAs(Port));
  const auto fromOther = [](const std::vector<float>& rates) {
    return !rates.empty() && rates.back() > 1.0f;
  };
  ASSERT_TRUE(fromOther(ratesUntil(fromOther)));
  // The same one pulled and put back.
  other.Unplug();
  std::this_thread::sleep_for(150ms);
  ASSERT_TRUE(other.Plug());
  ASSERT_TRUE(process.waitForFinished(30000));
  out += process.readAllStandardOutput();
  const QString err = QString::fromUtf8(process.readAllStandardError());
  EXPECT_EQ(process.exitCode(), 0) << err.toStdString();
  EXPECT_EQ(err.count("another instrument connected"), 1) << err.toStdString();
  EXPECT_TRUE(err.contains("vantorctl: COM3: another instrument connected: SN004719"))
      << err.toStdString();
  const std::vector<float> rates = ratesUntil([](const auto&) { return true; });
  ASSERT_EQ(rates.size(), 20u);
  EXPECT_GT(other.RequestsSeen(IdMeasurement), 0u);

  // The history: the first instrument's readings under it, the other's under
  // the other, by their serials.
  const QList<QStringList> readings = Run({"history", "export", "--what", "readings"}).Csv();
  ASSERT_GE(readings.size(), 3);
  const int key = static_cast<int>(readings[0].indexOf("instrument"));
  const int rate = static_cast<int>(readings[0].indexOf("dose rate"));
  const QString firstKey =
      "2:" +
      QString::fromLatin1(
          QByteArray(reinterpret_cast<const char*>(sim.Values().DeviceData.data()), 20).toHex());
  const QString otherKey =
      "2:" +
      QString::fromLatin1(
          QByteArray(reinterpret_cast<const char*>(other.Values().DeviceData.data()), 20).toHex());
  std::map<QString, int> under;
  for (qsizetype r = 1; r < readings.size(); ++r) {
    const QString& whose = readings[r][key];
    const float value = readings[r][rate].toFloat();
    EXPECT_TRUE((whose == firstKey && value < 1.0f) || (whose == otherKey && value > 1.0f))
        << whose.toStdString() << " " << value;
    ++under[whose];
  }
  EXPECT_GE(under[firstKey], 1);
  EXPECT_GE(under[otherKey], 1);
  EXPECT_EQ(under.size(), 2u);
}

TEST_F(Vantorctl, LiveWritesOneLinePerReadingOfTheInstrumentsRecord) {
  sim.SetBackground(5.0);
  const MeasurementRecord record = sim.Values().Measurement;

  const Result csv = Run({"live", "--count", "2", "--interval", "0.2", "--format", "csv"});
  EXPECT_EQ(csv.Exit, 0);
  const QList<QStringList> rows = csv.Csv();
  ASSERT_EQ(rows.size(), 3);
  EXPECT_EQ(rows[0], (QStringList{"time", "dose rate", "dose rate unit", "uncertainty (%)",
                                  "dose (uSv)", "accumulation time (s)", "mode"}));
  for (int i = 1; i <= 2; ++i) {
    EXPECT_EQ(rows[i][1].toFloat(), record.DoseRate);
    EXPECT_EQ(rows[i][2], "uSv/h");
    EXPECT_EQ(rows[i][3].toFloat(), record.DoseRateError);
    EXPECT_EQ(rows[i][5], QString::number(record.AccumulationTime));
    EXPECT_TRUE(QDateTime::fromString(rows[i][0], Qt::ISODate).isValid())
        << rows[i][0].toStdString();
  }

  const Result people = Run({"live", "--count", "1"});
  EXPECT_TRUE(people.Out.contains(QString::number(record.DoseRate, 'f', 2) + " uSv/h  \u00B1"))
      << people.Out.toStdString();
  const std::vector<QJsonObject> json = Run({"live", "--count", "1", "--format", "json"}).Json();
  ASSERT_EQ(json.size(), 1u);
  EXPECT_EQ(static_cast<float>(json[0]["dose_rate"].toDouble()), record.DoseRate);
  EXPECT_EQ(json[0]["mode"].toInt(), 0);
}

TEST_F(Vantorctl, ClockShowsTheDriftAndSyncSetsTheComputersTime) {
  sim.SetClockOffset(3600);
  const std::vector<QJsonObject> json = Run({"--format", "json", "clock"}).Json();
  ASSERT_EQ(json.size(), 1u);
  EXPECT_GE(json[0]["drift_s"].toInt(), 3598);
  EXPECT_LE(json[0]["drift_s"].toInt(), 3600);
  EXPECT_EQ(sim.WritesSeen(IdClock), 0u);

  const Result sync = Run({"clock", "--sync"});
  EXPECT_EQ(sync.Exit, 0);
  EXPECT_TRUE(sync.Out.contains("drift         3")) << sync.Out.toStdString();
  EXPECT_LE(std::llabs(sim::CivilSeconds(sim.Snapshot().DeviceClock) -
                       QDateTime::currentSecsSinceEpoch()),
            2);
}

TEST_F(Vantorctl, BackupThenChangesThenRestoreGivesBackTheSameVariables) {
  const std::vector<uint8_t> before = Wire();
  ASSERT_EQ(Run({"settings", "backup", "saved.json"}).Exit, 0);

  sim.WithLock([](sim::InstrumentModel& m) {
    m.Values().Settings.ArchivePeriod = 90;
    m.Values().Settings.DoseRateAlarm[1] = 0.1F;
    m.Values().Service.Floats[7] = 2.5F;
    return 0;
  });
  const uint32_t writes = sim.WritesSeen(IdService) + sim.WritesSeen(IdSettings);
  const Result dry = Run({"settings", "restore", "saved.json", "--dry-run"});
  EXPECT_EQ(dry.Exit, 0);
  EXPECT_EQ(sim.WritesSeen(IdService) + sim.WritesSeen(IdSettings), writes);
  EXPECT_EQ(dry.Out,
            "service parameter 7 Фон, имс/c: 2.5 -> 2.4\n"
            "user setting 2 Порог 2: 0.1 -> 1.2\n"
            "user setting 8 Период записи в архив, с: 90 -> 60\n");

  const Result restore = Run({"settings", "restore", "saved.json"});
  EXPECT_EQ(restore.Exit, 0) << restore.Err.toStdString();
  EXPECT_EQ(Wire(), before);

  // A copy of another device type, or with a member the dictionary does not
  // have, is refused before anything is written.
  sim.WithLock([](sim::InstrumentModel& m) { return m.Values().Settings.ArchivePeriod = 90; });
  const uint32_t written = sim.WritesSeen(IdService) + sim.WritesSeen(IdSettings);
  QJsonObject file = QJsonDocument::fromJson(test::ReadBytes(work.File("saved.json"))).object();
  QJsonObject other = file;
  other["device type"] = 7;
  QJsonArray service = other["service parameters"].toArray();
  QJsonObject type = service[13].toObject();
  type["value"] = "7";
  service[13] = type;
  other["service parameters"] = service;
  test::WriteBytes(work.File("other.json"), QJsonDocument(other).toJson());
  QJsonObject unknown = file;
  QJsonArray user = unknown["user settings"].toArray();
  user.append(QJsonObject{{"member", 13}, {"name", "Вибрация"}, {"value", "1"}});
  unknown["user settings"] = user;
  test::WriteBytes(work.File("unknown.json"), QJsonDocument(unknown).toJson());
  // A display language the settings page does not offer.
  QJsonObject language = file;
  user = language["user settings"].toArray();
  for (qsizetype i = 0; i < user.size(); ++i) {
    QJsonObject entry = user[i].toObject();
    if (entry["name"] == "Язык") {
      entry["value"] = "7";
      user[i] = entry;
    }
  }
  language["user settings"] = user;
  test::WriteBytes(work.File("language.json"), QJsonDocument(language).toJson());
  for (const char* name : {"other.json", "unknown.json", "language.json"}) {
    const Result refused = Run({"settings", "restore", name});
    EXPECT_EQ(refused.Exit, 4) << name;
    EXPECT_EQ(refused.Err.count('\n'), 1) << refused.Err.toStdString();
    EXPECT_TRUE(refused.Out.isEmpty());
  }
  EXPECT_EQ(sim.WritesSeen(IdService) + sim.WritesSeen(IdSettings), written);
  EXPECT_EQ(sim.Values().Settings.ArchivePeriod, 90);
}

TEST_F(Vantorctl, ArchiveReadWritesEveryRecordWithSeparatorsMarkingTheRuns) {
  const auto at = [](int day, int hour, int minute) {
    return LocalTime{2025, 3, day, hour, minute, 0};
  };
  const std::vector<ArchiveRecordValue> records = {
      sim::MakeArchiveRecord(0.05F, 0, at(10, 10, 0)),
      sim::MakeArchiveRecord(1234.5F, sim::ArchiveEventFlag, at(10, 10, 1)), sim::SeparatorRecord(),
      sim::MakeArchiveRecord(0.12F, 0, at(11, 8, 30))};
  sim.SetArchive(records);

  const Result csv = Run({"--format", "csv", "archive", "read", "--out", "archive.csv"});
  EXPECT_EQ(csv.Exit, 0);
  EXPECT_TRUE(csv.Out.isEmpty());
  const QList<QStringList> rows =
      ParseCsv(QString::fromUtf8(test::ReadBytes(work.File("archive.csv"))));
  ASSERT_EQ(rows.size(), 5);
  EXPECT_EQ(rows[0], (QStringList{"position", "run", "kind", "time", "dose rate (uSv/h)", "flags",
                                  "threshold exceeded", "raw"}));
  EXPECT_EQ(rows[1], (QStringList{"0", "1", "record", "2025-03-10T10:00:00Z", "0.05", "0", "false",
                                  Hex(records[0])}));
  EXPECT_EQ(rows[2], (QStringList{"1", "1", "record", "2025-03-10T10:01:00Z", "1234.5", "4", "true",
                                  Hex(records[1])}));
  EXPECT_EQ(rows[3], (QStringList{"2", "1", "separator", "", "", "", "", "000000000000000000"}));
  EXPECT_EQ(rows[4].mid(0, 5), (QStringList{"3", "2", "record", "2025-03-11T08:30:00Z", "0.12"}));

  const Result people = Run({"archive", "read"});
  EXPECT_EQ(people.Out,
            "run 1\n"
            "    0  2025-03-10 10:00:00     0.05 uSv/h\n"
            "    1  2025-03-10 10:01:00     1.23 mSv/h  threshold exceeded\n"
            "run 2\n"
            "    3  2025-03-11 08:30:00     0.12 uSv/h\n");
  const std::vector<QJsonObject> json = Run({"--format", "json", "archive", "read"}).Json();
  ASSERT_EQ(json.size(), 4u);
  EXPECT_EQ(json[2]["kind"].toString(), "separator");
  EXPECT_TRUE(json[2]["time"].isNull());
  EXPECT_EQ(json[3]["run"].toInt(), 2);
}

// An archive that names the same moments twice (the clock set back an hour
// half way) with readings in steps, so records repeat byte for byte: read
// clean and over a line that spoils a tenth of the replies,
// each record is written at its own position and the read ends 0.
TEST_F(Vantorctl, AnArchiveThatRepeatsItselfIsWrittenWholeInItsOrderThroughEveryFault) {
  sim.WithLock([](sim::InstrumentModel& m) { m.SetSeed(4); });
  sim.PrefillArchive(120, 1, sim::ArchiveShape{0.01, 3600});
  const std::vector<ArchiveRecordValue> truth = sim.Snapshot().Archive;
  std::vector<std::vector<sim::FaultRule>> lines = {{}};
  for (const sim::Fault f : {sim::Fault::Cut, sim::Fault::LostReply, sim::Fault::BareAck}) {
    lines.push_back({{f, IdArchive, sim::EveryReply, 0.1}});
  }
  sim::FaultRule late{sim::Fault::Late, IdArchive, sim::EveryReply, 0.1};
  late.Delay = 400ms;
  lines.push_back({late});
  for (size_t l = 0; l < lines.size(); ++l) {
    sim.ClearFaults();
    for (const sim::FaultRule& rule : lines[l]) {
      sim.WithLock([&](sim::InstrumentModel& m) { m.InjectFault(rule); });
    }
    const Result read = Run({"--format", "csv", "archive", "read"});
    const std::string context = "line " + std::to_string(l) + ": " + read.Err.toStdString();
    EXPECT_EQ(read.Exit, 0) << context;
    EXPECT_TRUE(read.Err.contains("Read 120 records")) << context;
    const QList<QStringList> rows = read.Csv();
    ASSERT_EQ(rows.size(), 121) << context;
    for (size_t i = 0; i < truth.size(); ++i) {
      ASSERT_EQ(rows[static_cast<int>(i) + 1][0], QString::number(i)) << context;
      ASSERT_EQ(rows[static_cast<int>(i) + 1][7], Hex(truth[i])) << context << ", position " << i;
    }
  }
  sim.ClearFaults();
}

// Ctrl-C, or SIGTERM as a service manager sends it, stops a read after the
// current record: what was read is written, on standard output and into the
// history, where the read ends as incomplete.
TEST_F(Vantorctl, CtrlCOrSigtermDuringAnArchiveReadKeepsEveryRecordReadSoFar) {
  sim.PrefillArchive(400);
  sim.SetLatency(20ms);  // 400 records would take many seconds
  const std::vector<ArchiveRecordValue> archive = sim.Snapshot().Archive;
  for (const auto& [signal, status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
    SCOPED_TRACE(signal);
    const QString history = work.File(QStringLiteral("history-%1.sqlite").arg(signal));
    sim.ResetCounters();
    QProcess process;
    Start(process, {"--history", history, "--format", "csv", "archive", "read"});
    ASSERT_TRUE(process.waitForStarted());
    QDeadlineTimer deadline(30000);
    while (sim.RequestsSeen(IdArchive) < 20 && !deadline.hasExpired()) {
      QThread::msleep(5);
    }
    ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), signal), 0);
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), status);

    const QList<QStringList> rows = ParseCsv(QString::fromUtf8(process.readAllStandardOutput()));
    ASSERT_GE(rows.size(), 21);
    EXPECT_LT(rows.size(), 401);
    // Every record asked for is written, in its place, and no more were asked.
    EXPECT_EQ(sim.RequestsSeen(IdArchive), static_cast<uint32_t>(rows.size() - 1));
    for (qsizetype i = 1; i < rows.size(); ++i) {
      ASSERT_EQ(rows[i][0], QString::number(i - 1));
      ASSERT_EQ(rows[i][7], Hex(archive[static_cast<size_t>(i - 1)]));
    }
    EXPECT_TRUE(QString::fromUtf8(process.readAllStandardError()).contains("Stopped"));
    HistoryStore kept(ParseHistoryLocation(history));
    const InstrumentIdentity instrument = kept.Instruments().Value.at(0).Identity;
    EXPECT_EQ(kept.ArchiveRecordCount(instrument).Value, rows.size() - 1);
    EXPECT_FALSE(kept.Coverage(instrument).Value.Records.has_value()) << "an incomplete read";
  }

  // Live ends with Ctrl-C as the manual says: 130.
  QProcess live;
  Start(live, {"--history", work.File("live.sqlite"), "live"});
  ASSERT_TRUE(live.waitForReadyRead(30000));
  ASSERT_EQ(::kill(static_cast<pid_t>(live.processId()), SIGINT), 0);
  ASSERT_TRUE(live.waitForFinished(30000));
  EXPECT_EQ(live.exitCode(), 130);
}

// The readings a history file holds by itself, copied alone into a folder
// of its own (without any -wal or -shm beside it); -1 when it does not open.
int64_t ReadingsInACopyOf(const QString& history) {
  QTemporaryDir elsewhere;
  const QString copy = elsewhere.filePath(QStringLiteral("copy.sqlite"));
  if (!QFile::copy(history, copy)) {
    return -1;
  }
  HistoryOptions options;
  options.ReadOnly = true;
  HistoryStore store(ParseHistoryLocation(copy), options);
  int64_t count = 0;
  const HistoryOutcome outcome =
      store.VisitReadings(std::nullopt, {}, [&count](const StoredReading&) {
        ++count;
        return true;
      });
  return outcome.Ok ? count : -1;
}

// The measurements live printed as CSV: a poll that finds the last one again
// prints it again, and the history keeps it once.
int64_t MeasurementsIn(const QByteArray& csv) {
  QList<QStringList> rows = ParseCsv(QString::fromUtf8(csv));
  std::set<QString> seen;
  for (qsizetype i = 1; i < rows.size(); ++i) {
    if (rows[i].size() == 7) {
      seen.insert(rows[i][5]);  // the accumulation time
    }
  }
  return static_cast<int64_t>(seen.size());
}

bool LeftBeside(const QString& history) {
  return QFile::exists(history + "-wal") || QFile::exists(history + "-shm");
}

// However live ends, by Ctrl-C, SIGTERM, a closed terminal or a reader of its
// output that went away (`vantorctl live | head -2`), it closes the history
// (the file alone holds every reading it printed) and the port, whose lock
// goes with it; a start that fails closes the history too.
TEST_F(Vantorctl, EveryWayLiveEndsClosesTheHistoryAndThePortWithItsLock) {
  // A new measurement each second, some of them polled twice.
  sim.SetTimeMode(sim::VirtualInstrument::TimeMode::RealTime);
  const QString lock = PortLockFile(QString::fromStdString(sim.PtyPath()));
  ASSERT_FALSE(lock.isEmpty());
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    const QString history = work.File(QStringLiteral("live-%1.sqlite").arg(signal));
    QProcess live;
    Start(live, {"--history", history, "--format", "csv", "--interval", "0.4", "live"});
    QByteArray out;
    QDeadlineTimer deadline(30000);
    while (MeasurementsIn(out) < 2 && !deadline.hasExpired()) {
      live.waitForReadyRead(100);
      out += live.readAllStandardOutput();
    }
    ASSERT_GE(MeasurementsIn(out), 2);
    EXPECT_TRUE(QFile::exists(lock)) << "the port is open and locked";
    ASSERT_EQ(::kill(static_cast<pid_t>(live.processId()), signal), 0);
    ASSERT_TRUE(live.waitForFinished(30000));
    out += live.readAllStandardOutput();
    EXPECT_EQ(live.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(live.exitCode(), 128 + signal);
    EXPECT_FALSE(LeftBeside(history));
    EXPECT_GE(ReadingsInACopyOf(history), MeasurementsIn(out)) << out.toStdString();
    EXPECT_FALSE(QFile::exists(lock));
  }

  const QString history = work.File("piped.sqlite");
  QProcess piped;
  piped.setProcessEnvironment(Environment());
  piped.setWorkingDirectory(work.Path());
  piped.start("bash", {"-c",
                       "\"$0\" --history \"$1\" --format csv --interval 0.2 live | head -2; "
                       "echo \"status ${PIPESTATUS[0]}\" >&2",
                       VANTORCTL_EXECUTABLE, history});
  ASSERT_TRUE(piped.waitForFinished(60000));
  const QString err = QString::fromUtf8(piped.readAllStandardError());
  EXPECT_TRUE(err.endsWith("status 141\n")) << err.toStdString();
  EXPECT_EQ(QString::fromUtf8(piped.readAllStandardOutput()).count('\n'), 2);
  EXPECT_FALSE(LeftBeside(history));
  EXPECT_GE(ReadingsInACopyOf(history), 1);
  EXPECT_FALSE(QFile::exists(lock));

  // The port held elsewhere: the start fails, and the history it opened is
  // closed as well.
  const std::unique_ptr<SerialTransport> held =
      SerialTransport::Open(QString::fromStdString(sim.PtyPath()));
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(Run({"--history", history, "--port", "3", "live"}).Exit, 6);
  EXPECT_FALSE(LeftBeside(history));
}

// history backup: the copy opens alone and holds what the history holds;
// a shared history is left to the server's own tool.
TEST_F(Vantorctl, HistoryBackupWritesACopyThatOpensAloneAndLeavesPostgresToPgDump) {
  const QString history = work.File("kept.sqlite");
  ASSERT_EQ(Run({"--history", history, "live", "--count", "3", "--interval", "0.1"}).Exit, 0);
  const int64_t kept = ReadingsInACopyOf(history);
  ASSERT_GE(kept, 1);
  const QString backup = work.File("copy.sqlite");
  const Result done = Run({"--history", history, "history", "backup", backup});
  EXPECT_EQ(done.Exit, 0) << done.Err.toStdString();
  EXPECT_EQ(done.Err, "Backed up the history into " + backup + ".\n");
  EXPECT_EQ(ReadingsInACopyOf(backup), kept);

  const Result shared =
      Run({"--history", "postgresql://vantor@db.example/vantor", "history", "backup", backup});
  EXPECT_EQ(shared.Exit, 4);
  EXPECT_TRUE(shared.Err.contains("pg_dump")) << shared.Err.toStdString();
  EXPECT_EQ(ReadingsInACopyOf(backup), kept) << "the earlier copy stays";
  const Result help = Run({"--help"});
  EXPECT_TRUE(help.Out.contains("history backup FILE")) << help.Out.toStdString();
}

// A lock file of the instrument's port that nobody holds: taken over where
// the user may remove it, named with who left it where they may not.
TEST_F(Vantorctl, AStaleLockIsTakenOverOrNamedWithWhoLeftIt) {
  const QString pty = QString::fromStdString(sim.PtyPath());
  const QString lock = PortLockFile(pty);
  ASSERT_FALSE(lock.isEmpty());
  ASSERT_FALSE(QFile::exists(lock));
  const auto writeLock = [&lock](qint64 pid, const QByteArray& name) {
    QFile file(lock);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::number(pid) + '\n' + name + '\n' +
               QSysInfo::machineHostName().toLocal8Bit() + '\n');
  };
  // Made for an earlier terminal of this name by a program still running,
  // which still has it locked: the serial port library alone says "busy".
  writeLock(QCoreApplication::applicationPid(), QCoreApplication::applicationName().toUtf8());
  const timespec hourAgo[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(lock).constData(), hourAgo, 0), 0);
  const int held = ::open(QFile::encodeName(lock).constData(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  const Result taken = Run({"--port", "3", "info"});
  ::close(held);
  EXPECT_EQ(taken.Exit, 0) << taken.Err.toStdString();
  EXPECT_FALSE(QFile::exists(lock));

  // Left by root, whose file another user may not remove from the lock
  // folder.
  if (::geteuid() != 0 || QStandardPaths::findExecutable("setpriv").isEmpty()) {
    GTEST_SKIP() << "needs root and setpriv to leave a lock another user may not remove";
  }
  const pid_t ended = ::fork();
  if (ended == 0) {
    ::_exit(0);
  }
  ASSERT_GT(ended, 0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  writeLock(ended, "vantorctl");
  struct stat before {};
  ASSERT_EQ(::stat(QFile::encodeName(pty).constData(), &before), 0);
  ::chmod(QFile::encodeName(pty).constData(), 0666);
  for (const QString& dir : {home.Path(), home.Path() + "/vantor", home.PortsPath()}) {
    ::chmod(QFile::encodeName(dir).constData(), 0755);
  }
  sim.ResetCounters();
  QProcess other;
  other.setProcessEnvironment(Environment());
  other.start(QStandardPaths::findExecutable("setpriv"),
              {"--reuid=65534", "--regid=65534", "--clear-groups", "--", VANTORCTL_EXECUTABLE,
               "--port", "3", "info"});
  ASSERT_TRUE(other.waitForFinished(60000));
  const QString err = QString::fromUtf8(other.readAllStandardError());
  ::chmod(QFile::encodeName(pty).constData(), before.st_mode & 07777);
  const bool kept = QFile::exists(lock);
  QFile::remove(lock);
  EXPECT_EQ(other.exitCode(), 5);
  EXPECT_EQ(err, "vantorctl: COM3 (" + pty + "): a stale lock " + lock +
                     " left by root; remove it with sudo rm " + lock + "\n");
  EXPECT_TRUE(kept);
  EXPECT_EQ(sim.TotalRequests(), 0u);
}

TEST_F(Vantorctl, EraseWithoutATerminalNeedsYesAndScreenWritesTheProgramsPicture) {
  sim.PrefillArchive(30);
  const Result asked = Run({"archive", "erase"});
  EXPECT_EQ(asked.Exit, 1);
  EXPECT_EQ(sim.WritesSeen(IdCommand), 0u);
  EXPECT_EQ(sim.Snapshot().Archive.size(), 30u);
  EXPECT_EQ(Run({"archive", "erase", "--yes"}).Exit, 0);
  EXPECT_TRUE(sim.Snapshot().Archive.empty());

  ScreenBuffer screen{};
  for (size_t i = 0; i < screen.size(); ++i) {
    screen[i] = static_cast<uint8_t>(i * 37);
  }
  sim.WithLock([&](sim::InstrumentModel& m) {
    m.FreezeScreen(screen);
    return 0;
  });
  ASSERT_EQ(Run({"screen", "display.bmp"}).Exit, 0);
  EXPECT_EQ(test::ReadBytes(work.File("display.bmp")), ScreenBitmapBytes(screen));
  ASSERT_EQ(Run({"screen", "display.png"}).Exit, 0);
  const QImage png(work.File("display.png"));
  ASSERT_EQ(png.size(), QSize(512, 256));
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 128; ++x) {
      ASSERT_EQ(qGray(png.pixel(4 * x + 3, 4 * y)), ScreenPixel(screen, x, y) ? 43 : 254);
    }
  }
  EXPECT_FALSE(QFileInfo::exists(work.File("screen.bmp")));
  EXPECT_FALSE(QFileInfo::exists(work.File("screen.txt")));
}

// The raw column of an archive export, or of `archive read`, per record.
QStringList RawColumn(const QList<QStringList>& rows, const QString& name) {
  QStringList raws;
  const qsizetype column = rows.isEmpty() ? -1 : rows[0].indexOf(name);
  for (qsizetype i = 1; i < rows.size() && column >= 0; ++i) {
    raws << rows[i][column];
  }
  return raws;
}

TEST_F(Vantorctl, TheHistoryKeepsEachRecordOnceTheReadingsAndTheEventsAndExportsThem) {
  sim.PrefillArchive(30, 2);
  QStringList instrument;
  for (const ArchiveRecordValue& record : sim.Snapshot().Archive) {
    if (!sim::IsSeparator(record)) {
      instrument << Hex(record);
    }
  }
  ASSERT_EQ(Run({"archive", "read"}).Exit, 0);
  ASSERT_EQ(Run({"archive", "read"}).Exit, 0);
  const Result archive = Run({"history", "export", "--what", "archive"});
  ASSERT_EQ(archive.Exit, 0) << archive.Err.toStdString();
  EXPECT_EQ(RawColumn(archive.Csv(), "raw"), instrument) << "each record once, in order";
  EXPECT_EQ(RawColumn(archive.Csv(), "run"), QStringList(15, "1") + QStringList(14, "2"));

  // An erase of records the history lacks reads them first.
  sim.PrefillArchive(10);
  for (const ArchiveRecordValue& record : sim.Snapshot().Archive) {
    instrument << Hex(record);
  }
  const Result erased = Run({"archive", "erase", "--yes"});
  EXPECT_EQ(erased.Exit, 0);
  EXPECT_TRUE(erased.Err.contains("read into the history first")) << erased.Err.toStdString();
  EXPECT_TRUE(sim.Snapshot().Archive.empty());
  ASSERT_EQ(Run({"history", "export", "--what", "archive", "--out", "archive.csv"}).Exit, 0);
  EXPECT_EQ(
      RawColumn(ParseCsv(QString::fromUtf8(test::ReadBytes(work.File("archive.csv")))), "raw"),
      instrument);

  // The instrument's time stands still here: the second poll brings the
  // first one's measurement again, which the history keeps once.
  ASSERT_EQ(Run({"live", "--count", "2"}).Exit, 0);
  const QList<QStringList> readings = Run({"history", "export", "--what", "readings"}).Csv();
  ASSERT_EQ(readings.size(), 2);
  EXPECT_EQ(readings[1][1], "VNT-2 v1.07");

  sim.SetClockOffset(-600);
  ASSERT_EQ(Run({"clock", "--sync"}).Exit, 0);
  ASSERT_EQ(Run({"settings", "backup", "s.json"}).Exit, 0);
  sim.WithLock([](sim::InstrumentModel& m) { return m.Values().Settings.ArchivePeriod = 90; });
  ASSERT_EQ(Run({"settings", "restore", "s.json"}).Exit, 0);
  const QList<QStringList> events =
      Run({"history", "export", "--what", "events", "--from", "2000-01-01T00:00"}).Csv();
  ASSERT_EQ(events.size(), 4) << "an erase, a clock set and one changed member";
  const QStringList header = events[0];
  const auto cell = [&](int row, const char* name) { return events[row][header.indexOf(name)]; };
  EXPECT_EQ(cell(1, "event"), "archive_erase");
  EXPECT_EQ(cell(1, "record count"), "10");
  EXPECT_EQ(cell(2, "event"), "clock_set");
  EXPECT_NEAR(cell(2, "drift (s)").toInt(), -600, 2);
  EXPECT_EQ(cell(3, "event"), "settings_write");
  EXPECT_EQ(cell(3, "member"), "8");
  EXPECT_EQ(cell(3, "old value"), "90");
  EXPECT_EQ(cell(3, "new value"), "60");

  // The same for scripts: the instrument as the history knows it, and its
  // change log by kind, with who did it on which computer.
  const QList<QStringList> listed = Run({"--format", "csv", "history", "instruments"}).Csv();
  ASSERT_EQ(listed.size(), 2);
  const auto listedCell = [&](const char* name) { return listed[1][listed[0].indexOf(name)]; };
  const QString key = cell(1, "instrument");
  EXPECT_EQ(listedCell("instrument"), key);
  EXPECT_EQ(listedCell("firmware"), "VNT-2 v1.07");
  EXPECT_EQ(listedCell("archive records kept"), QString::number(instrument.size()));
  EXPECT_EQ(listedCell("last read complete"), "true");
  EXPECT_EQ(listedCell("dose rate unit"), "uSv/h");
  const QList<QStringList> log =
      Run({"--format", "csv", "history", "events", "--instrument", key.section(':', 1).left(8),
           "--kind", "settings_write,archive_erase"})
          .Csv();
  ASSERT_EQ(log.size(), 3) << "the erase and the one changed member";
  const auto logCell = [&](int row, const char* name) { return log[row][log[0].indexOf(name)]; };
  EXPECT_EQ(logCell(1, "event"), "archive_erase");
  EXPECT_EQ(logCell(2, "event"), "settings_write");
  EXPECT_EQ(logCell(2, "old value"), "90");
  EXPECT_EQ(logCell(2, "computer"), QSysInfo::machineHostName());
  EXPECT_EQ(logCell(2, "user") + "@" + logCell(2, "computer"), cell(3, "by"));
  const Result people = Run({"history", "events", "--instrument", key});
  EXPECT_EQ(people.Exit, 0);
  EXPECT_TRUE(people.Out.contains("  Settings written ") && people.Out.contains(": 90 → 60\n"))
      << people.Out.toStdString();
}

// An instrument is named by its device data, or as much of its start as
// tells it from the others; every firmware it had is the same instrument.
TEST_F(Vantorctl, HistoryEventsNameAnInstrumentByTheStartOfItsDeviceData) {
  const QString file = work.File("named.sqlite");
  {
    HistoryOptions options;
    options.Actor = "anna@desk-2";
    HistoryStore store(ParseHistoryLocation(file), options);
    InstrumentIdentity a;
    a.DeviceType = 2;
    a.DeviceData = {0xab, 0xcd, 0x01};
    a.Firmware = "v1";
    InstrumentIdentity updated = a;
    updated.Firmware = "v2";
    InstrumentIdentity b = a;
    b.DeviceData[2] = 0x02;
    HistoryEvent reset;
    reset.Kind = EventKind::DoseReset;
    reset.AtMs = 1700000000000;
    for (const InstrumentIdentity& instrument : {a, updated, b}) {
      ASSERT_TRUE(store.AddEvent(instrument, reset).Ok);
      reset.AtMs += 1000;
    }
  }
  const auto events = [&](const QString& name) {
    return Run({"--history", file, "--format", "json", "history", "events", "--instrument", name});
  };
  const Result both = events("ABCD01");
  EXPECT_EQ(both.Exit, 0) << both.Err.toStdString();
  const std::vector<QJsonObject> rows = both.Json();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["firmware"].toString(), "v1");
  EXPECT_EQ(rows[1]["firmware"].toString(), "v2");
  EXPECT_EQ(rows[1]["user"].toString(), "anna");
  EXPECT_EQ(rows[1]["computer"].toString(), "desk-2");
  EXPECT_TRUE(rows[1]["member"].isNull());
  EXPECT_EQ(events("2:abcd02").Json().size(), 1u);

  const Result several = events("abcd");
  EXPECT_EQ(several.Exit, 1);
  EXPECT_TRUE(several.Err.contains("2:abcd01") && several.Err.contains("2:abcd02"))
      << several.Err.toStdString();
  EXPECT_EQ(events("abce").Exit, 2) << "no such instrument";
  EXPECT_EQ(events("3:abcd").Exit, 2) << "another device type";
  EXPECT_EQ(events("xyz").Exit, 1);
  EXPECT_EQ(
      Run({"--history", file, "history", "events", "--instrument", "abcd01", "--kind", "reboot"})
          .Exit,
      1);
  const Result instruments = Run({"--history", file, "--format", "json", "history", "instruments"});
  ASSERT_EQ(instruments.Json().size(), 3u);
  EXPECT_TRUE(instruments.Json()[2]["last_read"].isNull()) << "never read";
}

TEST_F(Vantorctl, AKillDuringAnArchiveReadLeavesAHistoryThatOpensWithEveryCommittedRecord) {
  sim.PrefillArchive(600);
  sim.SetLatency(5ms);
  const std::vector<ArchiveRecordValue> archive = sim.Snapshot().Archive;
  const QString file = work.File("history.sqlite");
  QProcess process;
  Start(process, {"--history", file, "archive", "read"});
  ASSERT_TRUE(process.waitForStarted());
  // Killed once a batch is committed, while the read goes on.
  int64_t committed = 0;
  QDeadlineTimer deadline(60000);
  while (committed == 0 && !deadline.hasExpired()) {
    QThread::msleep(50);
    if (!QFile::exists(file)) {
      continue;
    }
    HistoryStore look(ParseHistoryLocation(file));
    const auto instruments = look.Instruments();
    if (instruments.Outcome.Ok && !instruments.Value.empty()) {
      committed = look.ArchiveRecordCount(instruments.Value.front().Identity).Value;
    }
  }
  ASSERT_GT(committed, 0);
  ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), SIGKILL), 0);
  ASSERT_TRUE(process.waitForFinished(30000));
  EXPECT_LT(sim.RequestsSeen(IdArchive), 600u) << "killed during the read";

  HistoryStore after(ParseHistoryLocation(file));
  EXPECT_GT(after.SchemaVersion(), 0);
  const auto instruments = after.Instruments();
  ASSERT_EQ(instruments.Value.size(), 1u);
  std::vector<ArchiveBytes> stored;
  ASSERT_TRUE(after
                  .VisitArchive(instruments.Value.front().Identity, {},
                                [&](const StoredArchiveRecord& record) {
                                  stored.push_back(record.Raw);
                                  return true;
                                })
                  .Ok);
  ASSERT_GE(static_cast<int64_t>(stored.size()), committed);
  for (size_t i = 0; i < stored.size(); ++i) {
    ASSERT_EQ(stored[i], BytesOf(archive[i])) << i;
  }
  EXPECT_FALSE(after.Coverage(instruments.Value.front().Identity).Value.Covers(600));
}

TEST_F(Vantorctl, AHistoryThatCannotBeWrittenIsSaidOnceAndTheReadStillWritesItsRecords) {
  test::WriteBytes(work.File("blocked"), "a file, not a folder");
  sim.PrefillArchive(300);
  const Result read =
      Run({"--history", work.File("blocked/history.sqlite"), "--format", "csv", "archive", "read"});
  EXPECT_EQ(read.Exit, 7) << "done, but not kept";
  EXPECT_EQ(read.Csv().size(), 301);
  EXPECT_EQ(read.Err.count("cannot be written"), 1) << read.Err.toStdString();
  EXPECT_TRUE(read.Err.contains("300 items could not be written to the history"))
      << read.Err.toStdString();
}

// A history server that takes the connection and never answers, or one
// that refuses it: the readings come as ever, each error is one line that
// never shows the password, and the exit status says what the history
// lacks.
TEST_F(Vantorctl, AHistoryServerThatHangsOrRefusesHoldsUpNothingAndIsToldInOneLine) {
  test::ServerStandIn server;
  QString url = server.Url("vantor");
  url.replace("postgresql://postgres@", "postgresql://postgres:s3cret@");
  for (const auto mode : {test::ServerStandIn::Mode::Hang, test::ServerStandIn::Mode::Refuse}) {
    server.SetMode(mode);
    const Result live =
        Run({"--history", url, "live", "--count", "5", "--interval", "0.2", "--format", "csv"});
    EXPECT_EQ(live.Exit, 9) << "the readings wait in the spool";
    EXPECT_EQ(live.Csv().size(), 6) << "every reading shown";
    const QStringList lines = live.Err.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << live.Err.toStdString();
    EXPECT_TRUE(lines[0].startsWith("vantorctl: the history (postgresql://postgres@") &&
                lines[0].contains(") cannot be written: "))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains(" readings and events wait in the spool " + home.DataPath() +
                                  "/vantor/spool.sqlite for the history (postgresql://postgres@"))
        << lines[1].toStdString();
    EXPECT_FALSE(live.Err.contains("s3cret"));
    EXPECT_FALSE(live.Err.contains("QPSQL")) << "the driver's own words stay out";
  }
  // A URL that cannot be used names itself without its password too.
  const Result bad = Run({"--history", url + "&bogus=1", "info"});
  EXPECT_EQ(bad.Exit, 1);
  EXPECT_EQ(bad.Err.count('\n'), 1);
  EXPECT_FALSE(bad.Err.contains("s3cret")) << bad.Err.toStdString();
}

// A history URL in vantor.conf that cannot be parsed: said once, by its
// line, without the password, and never promised to be tried again; the
// work goes on and the status says the history lacks it.
TEST_F(Vantorctl, AnUnparsableUrlOfTheConfigurationIsToldOnceByItsLine) {
  ASSERT_TRUE(QDir().mkpath(home.Path() + "/vantor"));
  test::WriteBytes(home.Path() + "/vantor/vantor.conf",
                   "[History]\n\nUrl=postgresql://lab:s3cret@server:54x2/vantor\n");
  const Result live = Run({"live", "--count", "3", "--interval", "0.2"});
  EXPECT_EQ(live.Exit, 7);
  EXPECT_EQ(live.Out.count('\n'), 3) << "every reading shown";
  const QString conf = home.Path() + "/vantor/vantor.conf";
  EXPECT_EQ(live.Err.count("cannot parse the history URL at line 3 of " + conf + ": "), 1)
      << live.Err.toStdString();
  EXPECT_FALSE(live.Err.contains("s3cret")) << live.Err.toStdString();
  EXPECT_FALSE(live.Err.contains("tried again"));
  EXPECT_FALSE(live.Err.contains("()")) << "never an empty name";
  EXPECT_FALSE(live.Err.contains("source was"));

  const Result exported = Run({"history", "export", "--what", "events"});
  EXPECT_EQ(exported.Exit, 7);
  EXPECT_EQ(exported.Err,
            "vantorctl: could not export the history: cannot parse the history URL "
            "at line 3 of " +
                conf + ": invalid port or port number out of range\n");
}

// The trace's command line, sent along with reports, keeps every word but
// the passwords, in either form of an option.
TEST_F(Vantorctl, TheTracesCommandLineCarriesNoPassword) {
  const QString bad = "postgresql://u:s3cret@host:xx/db";
  const Result usage = Run({"--history", bad, "info"});
  EXPECT_EQ(usage.Exit, 1);
  EXPECT_FALSE(usage.Err.contains("s3cret")) << usage.Err.toStdString();
  EXPECT_TRUE(usage.Err.contains("postgresql://u:***@host:xx/db")) << usage.Err.toStdString();

  // A word the parser refuses is named without what it carries.
  const Result unknown = Run({"info", "--mqtt=mqtt://m:s3cret@broker"});
  EXPECT_EQ(unknown.Exit, 1);
  EXPECT_FALSE(unknown.Err.contains("s3cret")) << unknown.Err.toStdString();

  const QString file = work.File("h.trace");
  test::ServerStandIn server;
  server.SetMode(test::ServerStandIn::Mode::Refuse);
  QString url = server.Url("vantor");
  url.replace("postgresql://postgres@", "postgresql://postgres:s3cret@");
  for (const QStringList& history :
       {QStringList{"--history", url}, QStringList{"--history=" + url}}) {
    const QStringList live{"live", "--count", "1"};
    const Result traced = Run(QStringList{"--trace", file} + history + live);
    // What a refusing server could not take waits in the spool.
    EXPECT_EQ(traced.Exit, 9) << traced.Err.toStdString();
    EXPECT_FALSE(traced.Err.contains("s3cret")) << traced.Err.toStdString();
    const QByteArray text = test::ReadBytes(file);
    EXPECT_FALSE(text.contains("s3cret")) << text.toStdString();
    QString error;
    const std::optional<ParsedTrace> trace = ParseTrace(text, &error);
    ASSERT_TRUE(trace.has_value()) << error.toStdString();
    QString masked = url;
    masked.replace(":s3cret@", ":***@");
    QStringList expected = history;
    expected.back().replace(url, masked);
    EXPECT_EQ(trace->Command, expected + live);
  }
}

// An instrument that refuses the erase, or does not acknowledge it, has
// not erased: a status of its own, not the history's 7 nor the line's 3.
TEST_F(Vantorctl, ARefusedEraseEndsWithItsOwnStatus) {
  sim.PrefillArchive(30);
  const QString history = work.File("h.sqlite");
  ASSERT_EQ(Run({"--history", history, "archive", "read"}).Exit, 0);
  for (const sim::Fault fault : {sim::Fault::ErrorReply, sim::Fault::Silence}) {
    sim.InjectFault(fault, IdCommand);
    const Result refused = Run({"--history", history, "archive", "erase", "--yes"});
    EXPECT_EQ(refused.Exit, 8) << refused.Err.toStdString();
    EXPECT_TRUE(refused.Err.contains("the instrument did not carry out the erase"))
        << refused.Err.toStdString();
    EXPECT_EQ(sim.Snapshot().Archive.size(), 30u);
    sim.ClearFaults();
  }
  const Result erased = Run({"--history", history, "archive", "erase", "--yes"});
  EXPECT_EQ(erased.Exit, 0) << erased.Err.toStdString();
  EXPECT_TRUE(sim.Snapshot().Archive.empty());
}

// Events name who did them, from the account database when the
// environment does not say.
TEST_F(Vantorctl, AnEventNamesItsAuthorWithoutUserInTheEnvironment) {
  sim.SetClockOffset(-600);
  QProcess process;
  QProcessEnvironment env = Environment();
  for (const char* name : {"USER", "LOGNAME", "USERNAME"}) {
    env.remove(name);
  }
  process.setProcessEnvironment(env);
  process.setWorkingDirectory(work.Path());
  process.start(VANTORCTL_EXECUTABLE, {"--history", work.File("h.sqlite"), "clock", "--sync"});
  ASSERT_TRUE(process.waitForFinished(30000));
  ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
  const QList<QStringList> events =
      Run({"--history", work.File("h.sqlite"), "history", "export", "--what", "events"}).Csv();
  ASSERT_EQ(events.size(), 2);
  const QString account = QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name);
  EXPECT_EQ(events[1][events[0].indexOf("by")], account + "@" + QSysInfo::machineHostName());
}

// history export only reads: a history on a medium that takes no writes
// exports, and a format it does not write is refused, not ignored.
TEST_F(Vantorctl, HistoryExportReadsAHistoryOnAReadOnlyMediumAndRefusesJson) {
  const Result json = Run({"--format", "json", "--history", work.File("h.sqlite"), "history",
                           "export", "--what", "archive"});
  EXPECT_EQ(json.Exit, 1);
  EXPECT_TRUE(json.Err.contains("--format json")) << json.Err.toStdString();

  test::SmallFilesystem medium(4096);
  if (!medium.Mounted()) {
    GTEST_SKIP() << medium.Why().toStdString();
  }
  sim.PrefillArchive(30);
  const QString history = medium.File("history.sqlite");
  ASSERT_EQ(Run({"--history", history, "archive", "read"}).Exit, 0);
  ASSERT_TRUE(medium.MakeReadOnly());
  const Result exported = Run({"--history", history, "history", "export", "--what", "archive"});
  EXPECT_EQ(exported.Exit, 0) << exported.Err.toStdString();
  EXPECT_EQ(exported.Csv().size(), 31);
}

TEST_F(Vantorctl, PinAndUnpinWriteThePortMapAndSayWhatChanged) {
  const QString fake = work.File("ttyFAKE0");
  const Result pinned = Run({"ports", "--pin", "5", "ttyFAKE0"});  // relative to where it runs
  EXPECT_EQ(pinned.Exit, 0) << pinned.Err.toStdString();
  EXPECT_EQ(pinned.Err, "COM5 now names " + fake + ".\n" + fake +
                            " is not there now; COM5 opens it once it is.\n");
  EXPECT_EQ(PortPath(5), fake);
  EXPECT_TRUE(pinned.Out.contains("COM5   " + fake));

  // Pinned again elsewhere, then taken out, twice.
  EXPECT_TRUE(Run({"ports", "--pin", "5", "/dev/null"})
                  .Err.startsWith("COM5 now names /dev/null (it named " + fake + " before)."));
  EXPECT_EQ(Run({"ports", "--unpin", "5"}).Err, "COM5 is no longer pinned.\n");
  const Result again = Run({"ports", "--unpin", "5"});
  EXPECT_EQ(again.Exit, 0);
  EXPECT_EQ(again.Err, "COM5 is not pinned; nothing to do.\n");
  EXPECT_EQ(PortPath(3), QString::fromStdString(sim.PtyPath()));  // the others stay

  for (const QStringList& wrong :
       {QStringList{"ports", "--pin", "0", "/dev/null"}, QStringList{"ports", "--pin", "3"},
        QStringList{"ports", "--pin", "3", "--unpin", "4", "/dev/null"},
        QStringList{"info", "--unpin", "3"}}) {
    EXPECT_EQ(Run(wrong).Exit, 1) << wrong.join(' ').toStdString();
  }
}

// The line's trace of a command: its events, the command to run it again,
// and how it ended; a trace that cannot be written stops the command first.
TEST_F(Vantorctl, TraceRecordsTheCommandsLineAndHowItEnded) {
  const QString file = work.File("info.trace");
  ASSERT_EQ(Run({"--trace", file, "--port", "3", "info"}).Exit, 0);
  QString error;
  const std::optional<ParsedTrace> trace = ParseTrace(test::ReadBytes(file), &error);
  ASSERT_TRUE(trace.has_value()) << error.toStdString();
  EXPECT_EQ(trace->Command, (QStringList{"--port", "3", "info"}));
  EXPECT_EQ(trace->Exit, 0);
  std::vector<uint8_t> ids;
  int outcomes = 0;
  for (const TraceEvent& event : trace->Events) {
    if (event.Kind == TraceKind::Open) {
      EXPECT_EQ(event.Path, QString::fromStdString(sim.PtyPath()));
    } else if (event.Kind == TraceKind::Write) {
      ids.push_back(event.Bytes.at(HeaderSize));
    } else if (event.Kind == TraceKind::Outcome) {
      EXPECT_EQ(event.Status, LinkStatus::Read);
      ++outcomes;
    }
  }
  // The settings read that finds the instrument, then the measurement.
  EXPECT_EQ(ids,
            (std::vector<uint8_t>{IdService, IdSettings, IdDeviceData, IdFirmware, IdMeasurement}));
  EXPECT_EQ(outcomes, 5);
  EXPECT_EQ(sim.TotalRequests(), 5u);

  const Result refused = Run({"--trace", work.File("no/such/folder/t"), "info"});
  EXPECT_EQ(refused.Exit, 4);
  EXPECT_TRUE(refused.Err.startsWith("vantorctl: cannot write the trace"))
      << refused.Err.toStdString();
  EXPECT_EQ(sim.TotalRequests(), 5u);
}

// A port the user may not open, as a user outside the group dialout meets
// it: the instrument's terminal made unreadable to its owner, and, when the
// test runs as root (whom no file mode stops), vantorctl run as "nobody".
TEST_F(Vantorctl, APortTheUserMayNotOpenIsSaidSoWithItsOwnExitStatus) {
  const QByteArray pty = QByteArray::fromStdString(sim.PtyPath());
  struct stat before {};
  ASSERT_EQ(::stat(pty.constData(), &before), 0);
  ASSERT_EQ(::chmod(pty.constData(), 0), 0);
  QStringList prefix;
  if (::geteuid() == 0) {
    if (QStandardPaths::findExecutable("setpriv").isEmpty()) {
      ::chmod(pty.constData(), before.st_mode & 07777);
      GTEST_SKIP() << "running as root without setpriv to become another user";
    }
    prefix = {"--reuid=65534", "--regid=65534", "--clear-groups", "--", VANTORCTL_EXECUTABLE};
    // The other user reads the port map.
    for (const QString& dir : {home.Path(), home.Path() + "/vantor", home.PortsPath()}) {
      ::chmod(QFile::encodeName(dir).constData(), 0755);
    }
  }
  const auto run = [&](const QStringList& arguments) {
    if (prefix.isEmpty()) {
      return Run(arguments);
    }
    QProcess process;
    process.setProcessEnvironment(Environment());
    process.start(QStandardPaths::findExecutable("setpriv"), prefix + arguments);
    process.waitForFinished(60000);
    return Result{process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                  QString::fromUtf8(process.readAllStandardError())};
  };
  const QString said = "vantorctl: COM3 (" + QString::fromLatin1(pty) +
                       "): permission denied \u2014 add yourself to the group dialout and log in "
                       "again\n";

  const Result chosen = run({"--port", "3", "info"});
  EXPECT_EQ(chosen.Exit, 5);
  EXPECT_EQ(chosen.Err, said);
  const Result searched = run({"info"});
  EXPECT_EQ(searched.Exit, 5);
  EXPECT_EQ(searched.Err, "vantorctl: no instrument found on the ports of the port map\n" + said);
  const Result listed = run({"ports"});
  EXPECT_EQ(listed.Exit, 0);
  EXPECT_TRUE(listed.Out.contains("pseudo-terminal  [permission denied]"))
      << listed.Out.toStdString();
  EXPECT_EQ(listed.Err, said.mid(11));
  ::chmod(pty.constData(), before.st_mode & 07777);
  EXPECT_EQ(sim.TotalRequests(), 0u);
}

// Another program has the port: said so, with a status of its own.
TEST_F(Vantorctl, APortAnotherProgramHoldsIsSaidSoWithItsOwnExitStatus) {
  const std::unique_ptr<SerialTransport> held =
      SerialTransport::Open(QString::fromStdString(sim.PtyPath()));
  ASSERT_NE(held, nullptr);
  const Result result = Run({"--port", "3", "info"});
  EXPECT_EQ(result.Exit, 6);
  EXPECT_EQ(result.Err, "vantorctl: COM3 (" + QString::fromStdString(sim.PtyPath()) +
                            "): the port is held by another program\n");
  EXPECT_TRUE(Run({"ports", "--probe"}).Out.contains("[held by another program]"));
}

// The raw bytes of every record an instrument holds, separators included.
QStringList Raws(sim::VirtualInstrument& instrument) {
  QStringList raws;
  for (const ArchiveRecordValue& record : instrument.Snapshot().Archive) {
    raws << Hex(record);
  }
  return raws;
}

// Three instruments read at once, each on its own line: the reads overlap,
// each row names its port, every record reaches the history under its own
// instrument, and a line per instrument says what it read.
TEST_F(Vantorctl, SeveralPortsAreReadAtOnceAndEveryRowSaysWhoseItIs) {
  sim::VirtualInstrument com4;
  sim::VirtualInstrument com5;
  ASSERT_TRUE(com4.PinAs(4));
  ASSERT_TRUE(com5.PinAs(5));
  const std::map<int, sim::VirtualInstrument*> instruments = {{3, &sim}, {4, &com4}, {5, &com5}};
  const std::map<int, int> sizes = {{3, 120}, {4, 90}, {5, 60}};
  for (const auto& [port, instrument] : instruments) {
    instrument->WithLock([port = port](sim::InstrumentModel& m) {
      m.SetSerial(port == 3 ? "SN004711" : "SN-" + std::to_string(port));
      return 0;
    });
    instrument->PrefillArchive(sizes.at(port), 2);
    instrument->SetLatency(2ms);
  }
  QProcess process;
  const QString history = work.File("history.sqlite");
  Start(process, {"--history", history, "--port", "3,4,5", "--format", "csv", "archive", "read"});
  ASSERT_TRUE(process.waitForStarted());
  // Seen at some moment: all three in the middle of their reads.
  bool overlapped = false;
  while (process.state() != QProcess::NotRunning) {
    bool all = true;
    for (const auto& [port, instrument] : instruments) {
      const uint32_t asked = instrument->RequestsSeen(IdArchive);
      all = all && asked > 0 && asked < static_cast<uint32_t>(sizes.at(port));
    }
    overlapped = overlapped || all;
    process.waitForFinished(2);
  }
  EXPECT_TRUE(overlapped) << "the reads ran one after another";
  EXPECT_EQ(process.exitCode(), 0);
  const QList<QStringList> rows = ParseCsv(QString::fromUtf8(process.readAllStandardOutput()));
  ASSERT_EQ(rows.size(), 1 + 120 + 90 + 60);
  EXPECT_EQ(rows[0], (QStringList{"port", "position", "run", "kind", "time", "dose rate (uSv/h)",
                                  "flags", "threshold exceeded", "raw"}));
  std::map<int, QStringList> raws;
  for (qsizetype i = 1; i < rows.size(); ++i) {
    raws[rows[i][0].toInt()] << rows[i][8];
  }
  for (const auto& [port, instrument] : instruments) {
    EXPECT_EQ(raws[port], Raws(*instrument)) << "COM" << port;
  }
  EXPECT_EQ(QString::fromUtf8(process.readAllStandardError()),
            "COM3 SN004711: Read 120 records.\n"
            "COM4 SN-4: Read 90 records.\n"
            "COM5 SN-5: Read 60 records.\n");

  HistoryStore kept(ParseHistoryLocation(history));
  const auto stored = kept.Instruments();
  ASSERT_EQ(stored.Value.size(), 3u);
  const std::map<QString, int> portOf = {{"SN004711", 3}, {"SN-4", 4}, {"SN-5", 5}};
  for (const StoredInstrument& instrument : stored.Value) {
    const int port = portOf.at(
        QString::fromLatin1(reinterpret_cast<const char*>(instrument.Identity.DeviceData.data())));
    EXPECT_EQ(kept.ArchiveRecordCount(instrument.Identity).Value, sizes.at(port) - 1)
        << "COM" << port << ": every record but the separator, once";
  }
}

// Several instruments: a file each in the folder named, the worst status
// of theirs with a line each; every port of the map where an instrument
// answers; what works on one instrument only is refused.
TEST_F(Vantorctl, SeveralPortsWriteAFileEachAndEndWithTheWorstStatusAndALineEach) {
  sim::VirtualInstrument com4;
  ASSERT_TRUE(com4.PinAs(4));
  com4.WithLock([](sim::InstrumentModel& m) {
    m.SetSerial("SN-4");
    return 0;
  });
  sim::SilentPort com6(6);
  ASSERT_TRUE(com6.Ok());
  sim.PrefillArchive(20);
  com4.PrefillArchive(30);

  const Result read = Run({"--port", "3,4", "archive", "read", "--out", "week"});
  EXPECT_EQ(read.Exit, 0) << read.Err.toStdString();
  EXPECT_TRUE(read.Out.isEmpty());
  EXPECT_EQ(QDir(work.File("week")).entryList(QDir::Files),
            (QStringList{"COM3-SN004711.txt", "COM4-SN-4.txt"}));
  EXPECT_EQ(QString::fromUtf8(test::ReadBytes(work.File("week/COM4-SN-4.txt"))),
            Run({"--port", "4", "archive", "read"}).Out)
      << "each file as a read of its instrument alone writes it";
  ASSERT_EQ(Run({"--port", "3,4", "settings", "backup", "saved"}).Exit, 0);
  EXPECT_EQ(QDir(work.File("saved")).entryList(QDir::Files),
            (QStringList{"COM3-SN004711.json", "COM4-SN-4.json"}));

  // People read a heading per instrument; JSON rows carry the port.
  const Result people = Run({"--port", "4,3", "info"});
  EXPECT_TRUE(people.Out.startsWith("COM3 (" + QString::fromStdString(sim.PtyPath()) +
                                    "), SN004711, VNT-2 v1.07\nport          COM3"))
      << people.Out.toStdString();
  EXPECT_TRUE(
      people.Out.contains("\n\nCOM4 (" + QString::fromStdString(com4.PtyPath()) + "), SN-4, "));
  const Result json = Run({"--port", "3,4", "--format", "json", "clock"});
  ASSERT_EQ(json.Json().size(), 2u);
  EXPECT_EQ(json.Json()[1]["port"].toInt(), 4);

  // Another program holds COM4, and COM9 is not in the map.
  {
    const std::unique_ptr<SerialTransport> held =
        SerialTransport::Open(QString::fromStdString(com4.PtyPath()));
    ASSERT_NE(held, nullptr);
    const Result worst = Run({"--port", "3,4,9", "info"});
    EXPECT_EQ(worst.Exit, 6);
    EXPECT_EQ(worst.Err,
              "COM3 SN004711: done.\n"
              "COM4: failed (status 6): COM4 (" +
                  QString::fromStdString(com4.PtyPath()) +
                  "): the port is held by another program\n"
                  "COM9: failed (status 2): COM9 is not in the port map\n");
    const Result all = Run({"--port", "all", "--format", "csv", "info"});
    EXPECT_EQ(all.Exit, 0) << "a held port is skipped, and said";
    ASSERT_EQ(all.Csv().size(), 2);
    EXPECT_EQ(all.Csv()[1][0], "3");
    EXPECT_TRUE(all.Err.contains("\nCOM4: skipped: COM4 (")) << all.Err.toStdString();
    EXPECT_TRUE(all.Err.endsWith("\nNo instrument answers on COM6.\n"));
  }

  // Live readings as they come, the CSV header once.
  const Result live =
      Run({"--port", "all", "--format", "csv", "live", "--count", "2", "--interval", "0.2"});
  EXPECT_EQ(live.Exit, 0);
  const QList<QStringList> rows = live.Csv();
  ASSERT_EQ(rows.size(), 5);
  QStringList ports;
  for (qsizetype i = 1; i < rows.size(); ++i) {
    ports << rows[i][0];
  }
  ports.sort();
  EXPECT_EQ(ports, (QStringList{"3", "3", "4", "4"}));

  const uint64_t asked = sim.TotalRequests() + com4.TotalRequests();
  for (const QStringList& one :
       {QStringList{"settings", "restore", "saved/COM3-SN004711.json"},
        QStringList{"archive", "erase", "--yes"}, QStringList{"screen", "s.png"}}) {
    EXPECT_EQ(Run(QStringList{"--port", "3,4"} + one).Exit, 1) << one.join(' ').toStdString();
  }
  EXPECT_EQ(Run({"--port", "3,4", "--trace", "t", "info"}).Exit, 1);
  EXPECT_EQ(Run({"--port", "3,3", "info"}).Exit, 1);
  EXPECT_EQ(sim.TotalRequests() + com4.TotalRequests(), asked);
}

TEST(VantorctlWithoutInstrument, EndsWithTwoAndOneLineSaysWhy) {
  test::EnsureCoreApplication();
  TempConfigHome home;
  sim::SilentPort silent(1);
  ASSERT_TRUE(silent.Ok());
  for (const QStringList& arguments : {QStringList{"info"}, QStringList{"--port", "9", "info"}}) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", home.Path());
    process.setProcessEnvironment(env);
    process.start(VANTORCTL_EXECUTABLE, arguments);
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 2);
    EXPECT_EQ(process.readAllStandardError().count('\n'), 1);
    EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
  }
  EXPECT_EQ(silent.BytesReceived(), 19u);  // the search asked COM1 once
}

}  // namespace
}  // namespace vantor
