// vantor-station, the built executable, against the virtual instrument on a
// pseudo-terminal pinned as COM3, a real mosquitto broker and a real
// Prometheus server of the test's own, all on loopback in temporary
// directories: what a subscriber, a scraper and a web client get, and that
// the polling goes on whatever the broker, the history or the clients do.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "Eventually.h"
#include "HistoryLocation.h"
#include "HistoryStore.h"
#include "HistoryTypes.h"
#include "MqttBroker.h"
#include "ServerStandIn.h"
#include "TempConfigHome.h"
#include "VirtualInstrument.h"

namespace vantor {
namespace {

using test::Eventually;
using test::MqttBroker;
using test::MqttWatcher;

constexpr int Port = 3;
constexpr const char* Serial = "SN000321";
constexpr const char* Id = "SN000321";  // TopicSafeId of the serial: letters and digits only

struct HttpReply {
  int Status = 0;
  QByteArray Headers;
  QByteArray Body;
};

// One request on a connection of its own, as a scraper makes it.
HttpReply Http(int port, const QByteArray& request, int timeoutMs = 5000) {
  QTcpSocket socket;
  socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
  HttpReply reply;
  if (!socket.waitForConnected(timeoutMs)) {
    return reply;
  }
  socket.write(request);
  QByteArray data;
  QDeadlineTimer deadline(timeoutMs);
  while (!deadline.hasExpired()) {
    if (socket.waitForReadyRead(100)) {
      data += socket.readAll();
    } else if (socket.state() != QAbstractSocket::ConnectedState) {
      break;
    }
    const qsizetype end = data.indexOf("\r\n\r\n");
    if (end < 0) {
      continue;
    }
    const QRegularExpression length(QStringLiteral("(?i)content-length:\\s*(\\d+)"));
    const auto match = length.match(QString::fromLatin1(data.left(end)));
    if (match.hasMatch() && data.size() - end - 4 >= match.captured(1).toLongLong()) {
      break;
    }
  }
  const qsizetype end = data.indexOf("\r\n\r\n");
  if (end < 0) {
    return reply;
  }
  reply.Headers = data.left(end);
  reply.Body = data.mid(end + 4);
  reply.Status = data.mid(9, 3).toInt();
  return reply;
}

HttpReply Get(int port, const QByteArray& path, const QByteArray& extra = {}) {
  return Http(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                        extra + "\r\n");
}

// The value of one sample of a /metrics text; NaN when it is not there.
double Sample(const QByteArray& metrics, const QString& name) {
  for (const QByteArray& line : metrics.split('\n')) {
    if (line.startsWith(name.toUtf8() + ' ')) {
      return line.mid(name.toUtf8().size() + 1).toDouble();
    }
  }
  return std::nan("");
}

QString Labels(const QString& extra = {}) {
  return QStringLiteral("{instrument=\"%1\",port=\"COM3\"%2}").arg(Serial, extra);
}

class StationE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::EnsureApplication(); }

  void SetUp() override {
    ASSERT_TRUE(sim.PinAs(Port));
    sim.WithLock([](sim::InstrumentModel& m) { m.SetSerial(Serial); });
    sim.SetBackground(0.12);
    httpPort = test::FreePort();
  }

  void TearDown() override {
    if (station && station->state() != QProcess::NotRunning) {
      station->kill();
      station->waitForFinished(5000);
    }
  }

  QProcessEnvironment Environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", home.Path());
    env.insert("XDG_DATA_HOME", home.DataPath());
    env.insert("TZ", "UTC");
    env.remove("NOTIFY_SOCKET");
    env.remove("INVOCATION_ID");
    env.remove("JOURNAL_STREAM");
    for (const auto& [key, value] : extraEnvironment) {
      env.insert(key, value);
    }
    return env;
  }

  QStringList BaseArguments() const {
    return {QStringLiteral("--port"), QString::number(Port), QStringLiteral("--listen"),
            QStringLiteral("127.0.0.1:%1").arg(httpPort)};
  }

  void Start(const QStringList& arguments) {
    station = std::make_unique<QProcess>();
    station->setProcessEnvironment(Environment());
    station->setWorkingDirectory(work.path());
    station->setProcessChannelMode(QProcess::SeparateChannels);
    // A test that dies takes its station with it: a station left behind
    // would hold a pseudo-terminal a later test's instrument may get.
    station->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    station->start(QStringLiteral(VANTOR_STATION), arguments);
    ASSERT_TRUE(station->waitForStarted(10000));
  }

  void StartWithBroker(const QStringList& more = {}) {
    Start(BaseArguments() +
          QStringList{QStringLiteral("--mqtt"),
                      QStringLiteral("mqtt://127.0.0.1:%1").arg(broker.Port()),
                      QStringLiteral("--mqtt-client-id"), QStringLiteral("station-under-test")} +
          more);
  }

  // Everything the station has written to standard error so far.
  QString Log() {
    if (station) {
      log += QString::fromUtf8(station->readAllStandardError());
    }
    return log;
  }
  bool LogSays(const QString& text, int timeoutMs = 30000) {
    return Eventually([&] { return Log().contains(text); }, timeoutMs);
  }

  QByteArray Metrics() { return Get(httpPort, "/metrics").Body; }
  bool Up(int timeoutMs = 30000) {
    return Eventually([&] { return Sample(Metrics(), "vantor_up" + Labels()) == 1.0; }, timeoutMs);
  }

  // SIGTERM; the exit status, -1 when it did not end.
  int Terminate() {
    ::kill(static_cast<pid_t>(station->processId()), SIGTERM);
    if (!station->waitForFinished(20000)) {
      return -1;
    }
    Log();
    return station->exitStatus() == QProcess::NormalExit ? station->exitCode() : -1;
  }

  std::string Topic(const QString& rest) const { return rest.toStdString(); }

  TempConfigHome home;
  QTemporaryDir work;
  sim::VirtualInstrument sim{sim::VirtualInstrument::TimeMode::RealTime};
  MqttBroker broker;
  int httpPort = 0;
  std::vector<std::pair<QString, QString>> extraEnvironment;
  std::unique_ptr<QProcess> station;
  QString log;
};

TEST_F(StationE2e, PublishesDiscoveryStateAndAvailabilityAndLeavesOfflineWhenItStops) {
  ASSERT_EQ(broker.Start(), "");
  MqttWatcher watcher(broker.Port(), "watcher");
  ASSERT_TRUE(watcher.Connect());
  ASSERT_TRUE(watcher.Subscribe("#"));
  StartWithBroker();

  const std::string stationTopic = "vantor/station/station-under-test/availability";
  const std::string availability = std::string("vantor/") + Id + "/availability";
  const std::string state = std::string("vantor/") + Id + "/state";
  ASSERT_TRUE(Eventually([&] { return watcher.Got(stationTopic, "online"); }))
      << Log().toStdString();
  ASSERT_TRUE(Eventually([&] { return watcher.Got(availability, "online"); }))
      << Log().toStdString();
  ASSERT_TRUE(Eventually([&] { return watcher.Payloads(state).size() >= 3; }));

  // Discovery: one device, retained, with the units Home Assistant expects.
  const auto config = [&](const std::string& topic) {
    const std::vector<std::string> payloads = watcher.Payloads(topic);
    return payloads.empty()
               ? QJsonObject()
               : QJsonDocument::fromJson(QByteArray::fromStdString(payloads.back())).object();
  };
  const std::string prefix = std::string("homeassistant/sensor/vantor_") + Id;
  const QJsonObject rate = config(prefix + "/dose_rate/config");
  EXPECT_EQ(rate["unit_of_measurement"].toString(), QStringLiteral("µSv/h"));
  EXPECT_EQ(rate["state_class"].toString(), QStringLiteral("measurement"));
  EXPECT_FALSE(rate.contains("device_class"));
  EXPECT_EQ(rate["availability_mode"].toString(), QStringLiteral("all"));
  EXPECT_EQ(rate["device"].toObject()["serial_number"].toString(), QString::fromLatin1(Serial));
  EXPECT_EQ(config(prefix + "/dose/config")["state_class"].toString(),
            QStringLiteral("total_increasing"));
  const QJsonObject alarm =
      config(std::string("homeassistant/binary_sensor/vantor_") + Id + "/alarm_1/config");
  EXPECT_EQ(alarm["device_class"].toString(), QStringLiteral("safety"));
  for (const MqttWatcher::Message& m : watcher.Messages()) {
    if (m.Topic == prefix + "/dose_rate/config" || m.Topic == state) {
      EXPECT_EQ(m.Qos, 1);
    }
  }
  // A subscriber that comes later gets the configs and availability kept
  // for it, and no state.
  MqttWatcher later(broker.Port(), "later");
  ASSERT_TRUE(later.Connect());
  ASSERT_TRUE(later.Subscribe("#"));
  const auto retainedConfig = [&] {
    const std::vector<MqttWatcher::Message> messages = later.Messages();
    return std::any_of(messages.begin(), messages.end(), [&](const MqttWatcher::Message& m) {
      return m.Topic == prefix + "/dose_rate/config" && m.Retained;
    });
  };
  EXPECT_TRUE(Eventually([&] { return later.Got(availability, "online") && retainedConfig(); }));
  for (const MqttWatcher::Message& m : later.Messages()) {
    if (m.Topic == state) {
      EXPECT_FALSE(m.Retained);
    }
  }

  // The state is the instrument's reading.
  const QJsonObject reading =
      QJsonDocument::fromJson(QByteArray::fromStdString(watcher.Payloads(state).back())).object();
  EXPECT_NEAR(reading["dose_rate_usv_h"].toDouble(), 0.12, 0.06);
  EXPECT_EQ(reading["alarm_1"].toBool(), false);
  EXPECT_EQ(reading["port"].toString(), QStringLiteral("COM3"));

  // Home Assistant restarted: it says so, and the station sends discovery again.
  const size_t before = watcher.Payloads(prefix + "/dose_rate/config").size();
  ASSERT_TRUE(watcher.Publish("homeassistant/status", "online"));
  EXPECT_TRUE(
      Eventually([&] { return watcher.Payloads(prefix + "/dose_rate/config").size() > before; }));

  // SIGTERM: the instrument and the station say offline, promptly.
  QElapsedTimer stopping;
  stopping.start();
  EXPECT_EQ(Terminate(), 0) << Log().toStdString();
  std::printf("[ figures  ] SIGTERM to exit: %lld ms\n",
              static_cast<long long>(stopping.elapsed()));
  EXPECT_TRUE(Eventually([&] { return watcher.Got(availability, "offline"); }));
  EXPECT_TRUE(Eventually([&] { return watcher.Got(stationTopic, "offline"); }));
}

TEST_F(StationE2e, TheBrokerSendsTheWillWhenTheStationDiesAndARestartedEmptyBrokerGetsAllAgain) {
  ASSERT_EQ(broker.Start(), "");
  StartWithBroker();
  const std::string stationTopic = "vantor/station/station-under-test/availability";
  const std::string availability = std::string("vantor/") + Id + "/availability";
  {
    MqttWatcher watcher(broker.Port(), "watcher-1");
    ASSERT_TRUE(watcher.Connect());
    ASSERT_TRUE(watcher.Subscribe("vantor/#"));
    ASSERT_TRUE(Eventually([&] { return watcher.Got(availability, "online"); }));
  }

  // The broker dies and comes back empty: the station notices, connects
  // again by itself and sends again what it keeps retained.
  broker.Kill();
  ASSERT_TRUE(LogSays(QStringLiteral("the station tries again")));
  ASSERT_EQ(broker.Start(), "");
  ASSERT_TRUE(LogSays(QStringLiteral("connected"), 90000));
  MqttWatcher late(broker.Port(), "watcher-2");
  ASSERT_TRUE(late.Connect());
  ASSERT_TRUE(late.Subscribe("#"));
  EXPECT_TRUE(Eventually([&] { return late.Got(availability, "online"); }, 30000));
  EXPECT_TRUE(Eventually([&] { return late.Got(stationTopic, "online"); }));
  EXPECT_TRUE(Eventually([&] {
    return !late.Payloads(std::string("homeassistant/sensor/vantor_") + Id + "/dose/config")
                .empty();
  }));
  // Polling went on meanwhile.
  EXPECT_TRUE(Eventually(
      [&] { return late.Payloads(std::string("vantor/") + Id + "/state").size() >= 2; }));

  // Killed, it cannot say goodbye: the broker says it for it.
  station->kill();
  station->waitForFinished(5000);
  EXPECT_TRUE(Eventually([&] { return late.Got(stationTopic, "offline"); }, 90000));
}

TEST_F(StationE2e, AnUnpluggedInstrumentGoesDownAndComesBackAndAnotherOneIsAnotherInstrument) {
  ASSERT_EQ(broker.Start(), "");
  MqttWatcher watcher(broker.Port(), "watcher");
  ASSERT_TRUE(watcher.Connect());
  ASSERT_TRUE(watcher.Subscribe("vantor/#"));
  StartWithBroker();
  ASSERT_TRUE(Up()) << Log().toStdString();
  const std::string availability = std::string("vantor/") + Id + "/availability";
  ASSERT_TRUE(Eventually([&] { return watcher.Got(availability, "online"); }));

  sim.Unplug();
  EXPECT_TRUE(Eventually([&] { return Sample(Metrics(), "vantor_up" + Labels()) == 0.0; }));
  EXPECT_TRUE(Eventually([&] { return watcher.Got(availability, "offline"); }));
  const QByteArray down = Metrics();
  EXPECT_FALSE(down.contains("vantor_dose_rate_sieverts_per_hour" + Labels().toUtf8()))
      << "a dead instrument shows nothing stale";
  EXPECT_TRUE(LogSays(QStringLiteral("COM3 went away")));

  ASSERT_TRUE(sim.Plug());
  EXPECT_TRUE(Up()) << Log().toStdString();
  const size_t onlines = [&] {
    size_t n = 0;
    for (const std::string& p : watcher.Payloads(availability)) {
      n += p == "online" ? 1 : 0;
    }
    return n;
  }();
  EXPECT_GE(onlines, 2u);

  // Another instrument on the same port: its own name, device and topics;
  // the one before is offline.
  sim.Unplug();
  sim.WithLock([](sim::InstrumentModel& m) { m.SetSerial("SN000999"); });
  ASSERT_TRUE(Eventually([&] { return Sample(Metrics(), "vantor_up" + Labels()) == 0.0; }));
  ASSERT_TRUE(sim.Plug());
  EXPECT_TRUE(LogSays(QStringLiteral("another instrument answers: SN000999")));
  EXPECT_TRUE(Eventually([&] {
    return Sample(Metrics(), "vantor_up{instrument=\"SN000999\",port=\"COM3\"}") == 1.0;
  }));
  EXPECT_TRUE(Eventually([&] { return watcher.Got("vantor/SN000999/availability", "online"); }));
  EXPECT_EQ(watcher.Payloads(availability).back(), "offline");
  EXPECT_EQ(Terminate(), 0);
}

TEST_F(StationE2e, TheArchiveFillsTheHistoryOnceAcrossRestarts) {
  sim.PrefillArchive(40, 2);
  Start(BaseArguments());
  ASSERT_TRUE(LogSays(QStringLiteral("archive records read into the history")))
      << Log().toStdString();
  ASSERT_TRUE(Up());
  ASSERT_EQ(Terminate(), 0);
  const auto held = [&] {
    HistoryStore store(ParseHistoryLocation(home.HistoryPath()));
    const auto instruments = store.Instruments();
    EXPECT_EQ(instruments.Value.size(), 1u);
    return instruments.Value.empty()
               ? -1
               : store.ArchiveRecordCount(instruments.Value.front().Identity).Value;
  };
  const int64_t first = held();
  EXPECT_GE(first, 38);
  log.clear();
  Start(BaseArguments());
  ASSERT_TRUE(LogSays(QStringLiteral("archive records read into the history")));
  // A few readings of this run too.
  QThread::msleep(2500);
  ASSERT_EQ(Terminate(), 0) << Log().toStdString();

  HistoryStore store(ParseHistoryLocation(home.HistoryPath()));
  const auto instruments = store.Instruments();
  ASSERT_TRUE(instruments.Outcome.Ok) << instruments.Outcome.Error.toStdString();
  ASSERT_EQ(instruments.Value.size(), 1u);
  const InstrumentIdentity identity = instruments.Value.front().Identity;
  const auto count = store.ArchiveRecordCount(identity);
  ASSERT_TRUE(count.Outcome.Ok);
  EXPECT_EQ(count.Value, first) << "records held are not written again";
  int readings = 0;
  store.VisitReadings(identity, {}, [&](const StoredReading&) {
    ++readings;
    return true;
  });
  EXPECT_GE(readings, 3);
}

TEST_F(StationE2e, PrometheusScrapesTheDoseRate) {
  QTemporaryDir dir;
  const int prometheusPort = test::FreePort();
  QFile config(dir.filePath(QStringLiteral("prometheus.yml")));
  ASSERT_TRUE(config.open(QIODevice::WriteOnly));
  config.write(QStringLiteral("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                              "scrape_configs:\n  - job_name: vantor\n    static_configs:\n"
                              "      - targets: ['127.0.0.1:%1']\n")
                   .arg(httpPort)
                   .toUtf8());
  config.close();
  Start(BaseArguments());
  ASSERT_TRUE(Up()) << Log().toStdString();

  QProcess prometheus;
  prometheus.setProcessChannelMode(QProcess::MergedChannels);
  prometheus.start(QStringLiteral("prometheus"),
                   {QStringLiteral("--config.file=") + config.fileName(),
                    QStringLiteral("--storage.tsdb.path=") + dir.filePath(QStringLiteral("data")),
                    QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(prometheusPort)});
  ASSERT_TRUE(prometheus.waitForStarted(10000));
  const auto query = [&](const QByteArray& expression) {
    return QJsonDocument::fromJson(
               Get(prometheusPort, "/api/v1/query?query=" + expression.toPercentEncoding()).Body)
        .object();
  };
  QJsonArray result;
  const bool scraped = Eventually(
      [&] {
        result = query("vantor_dose_rate_sieverts_per_hour")["data"].toObject()["result"].toArray();
        return !result.isEmpty();
      },
      90000);
  if (!scraped) {
    ADD_FAILURE() << prometheus.readAll().toStdString();
  } else {
    const QJsonObject sample = result.first().toObject();
    EXPECT_EQ(sample["metric"].toObject()["instrument"].toString(), QString::fromLatin1(Serial));
    EXPECT_EQ(sample["metric"].toObject()["port"].toString(), QStringLiteral("COM3"));
    EXPECT_NEAR(sample["value"].toArray()[1].toString().toDouble(), 0.12e-6, 0.06e-6);
    const QJsonArray up = query("up{job=\"vantor\"}")["data"].toObject()["result"].toArray();
    ASSERT_FALSE(up.isEmpty());
    EXPECT_EQ(up.first().toObject()["value"].toArray()[1].toString(), QStringLiteral("1"))
        << "the scrape itself succeeded";
  }
  prometheus.terminate();
  prometheus.waitForFinished(10000);
  EXPECT_EQ(Terminate(), 0);
}

TEST_F(StationE2e, HostileWebClientsAreBoundedWhilePollingAndPublishingGoOn) {
  ASSERT_EQ(broker.Start(), "");
  MqttWatcher watcher(broker.Port(), "watcher");
  ASSERT_TRUE(watcher.Connect());
  ASSERT_TRUE(watcher.Subscribe("vantor/+/state"));
  StartWithBroker();
  ASSERT_TRUE(Up()) << Log().toStdString();

  EXPECT_EQ(Get(httpPort, "/nowhere").Status, 404);
  EXPECT_EQ(Http(httpPort,
                 "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n"
                 "Connection: close\r\n\r\n")
                .Status,
            405);
  EXPECT_EQ(
      Http(httpPort, "DELETE /api/instruments HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
          .Status,
      405);

  // A request that never ends, one with headers far too long, then a
  // thousand connections that say nothing.
  QTcpSocket endless;
  endless.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(httpPort));
  ASSERT_TRUE(endless.waitForConnected(5000));
  endless.write("GET /metrics HTTP/1.1\r\nHost: x\r\n");
  QTcpSocket huge;
  huge.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(httpPort));
  ASSERT_TRUE(huge.waitForConnected(5000));
  huge.write("GET /metrics HTTP/1.1\r\nX-Padding: " + QByteArray(200000, 'a'));
  std::vector<std::unique_ptr<QTcpSocket>> idle;
  for (int i = 0; i < 1000; ++i) {
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(httpPort));
    idle.push_back(std::move(socket));
  }
  const std::string state = std::string("vantor/") + Id + "/state";
  const size_t statesBefore = watcher.Payloads(state).size();

  // The one with the huge headers is cut at once, the endless one within
  // the bound. (Of the silent ones the kernel may keep some the station
  // never sees: past its listen queue, the client alone believes it is
  // connected; the station refuses the rest and cuts those it took.)
  EXPECT_TRUE(Eventually(
      [&] {
        huge.waitForReadyRead(10);
        return huge.state() == QAbstractSocket::UnconnectedState;
      },
      5000));
  EXPECT_TRUE(Eventually(
      [&] {
        endless.waitForReadyRead(10);
        return endless.state() == QAbstractSocket::UnconnectedState;
      },
      40000));
  // Meanwhile the instrument was polled and its readings published.
  EXPECT_GE(watcher.Payloads(state).size(), statesBefore + 5);
  idle.clear();
  // And a well-behaved client is served again.
  EXPECT_TRUE(Eventually([&] { return Get(httpPort, "/metrics").Status == 200; }));
  EXPECT_EQ(Terminate(), 0);
}

TEST_F(StationE2e, AHistoryThatHangsStopsNeitherPollingNorPublishing) {
  ASSERT_EQ(broker.Start(), "");
  MqttWatcher watcher(broker.Port(), "watcher");
  ASSERT_TRUE(watcher.Connect());
  ASSERT_TRUE(watcher.Subscribe("vantor/+/state"));
  test::ServerStandIn hanging;
  hanging.SetMode(test::ServerStandIn::Mode::Hang);
  StartWithBroker({QStringLiteral("--history"), hanging.Url()});
  const std::string state = std::string("vantor/") + Id + "/state";
  EXPECT_TRUE(Eventually([&] { return watcher.Payloads(state).size() >= 8; }, 40000))
      << Log().toStdString();
  EXPECT_TRUE(LogSays(QStringLiteral("cannot be written")));
  EXPECT_GT(Sample(Metrics(), "vantor_history_pending_items"), 0.0);
  EXPECT_EQ(Terminate(), 0);
  EXPECT_TRUE(Log().contains(QStringLiteral("wait in"))) << Log().toStdString();
}

TEST_F(StationE2e, AlarmsRiseAfterTheHoldRunTheCommandAndClearWithHysteresis) {
  // Threshold 1 at 1 µSv/h on the instrument itself.
  sim.WithLock([](sim::InstrumentModel& m) {
    m.Values().Settings.DoseRateAlarmNumber = 1;
    m.Values().Settings.DoseRateAlarm = {1.0F, 0.0F, 0.0F};
  });
  ASSERT_EQ(broker.Start(), "");
  MqttWatcher watcher(broker.Port(), "watcher");
  ASSERT_TRUE(watcher.Connect());
  ASSERT_TRUE(watcher.Subscribe("vantor/+/state"));
  const QString out = work.filePath(QStringLiteral("alarms.txt"));
  StartWithBroker({QStringLiteral("--alarm-hold"), QStringLiteral("2"),
                   QStringLiteral("--on-alarm"),
                   QStringLiteral("echo \"$VANTOR_STATE $VANTOR_THRESHOLD $VANTOR_INSTRUMENT "
                                  "$VANTOR_PORT\" >> '%1'")
                       .arg(out)});
  ASSERT_TRUE(Up()) << Log().toStdString();
  EXPECT_EQ(Sample(Metrics(), "vantor_alarm" + Labels(QStringLiteral(",threshold=\"1\""))), 0.0);

  sim.SetBackground(5.0);
  ASSERT_TRUE(Eventually(
      [&] {
        return Sample(Metrics(), "vantor_alarm" + Labels(QStringLiteral(",threshold=\"1\""))) ==
               1.0;
      },
      30000))
      << Log().toStdString();
  EXPECT_TRUE(LogSays(QStringLiteral("alarm 1 raised")));
  const auto lastState = [&] {
    return QJsonDocument::fromJson(
               QByteArray::fromStdString(
                   watcher.Payloads(std::string("vantor/") + Id + "/state").back()))
        .object();
  };
  EXPECT_TRUE(Eventually([&] { return lastState()["alarm_1"].toBool(); }));
  EXPECT_TRUE(Eventually([&] {
    QFile file(out);
    return file.open(QIODevice::ReadOnly) &&
           file.readAll().contains(QByteArray("raised 1 ") + Serial + " COM3");
  }));

  sim.SetBackground(0.1);
  EXPECT_TRUE(Eventually(
      [&] {
        return Sample(Metrics(), "vantor_alarm" + Labels(QStringLiteral(",threshold=\"1\""))) ==
               0.0;
      },
      30000));
  EXPECT_TRUE(LogSays(QStringLiteral("alarm 1 cleared")));
  ASSERT_EQ(Terminate(), 0);

  HistoryStore store(ParseHistoryLocation(home.HistoryPath()));
  std::vector<EventKind> kinds;
  store.VisitEvents(std::nullopt, {},
                    [&](const StoredEvent& e) {
                      kinds.push_back(e.Event.Kind);
                      return true;
                    },
                    {EventKind::AlarmRaised, EventKind::AlarmCleared});
  ASSERT_EQ(kinds.size(), 2u);
  EXPECT_EQ(kinds[0], EventKind::AlarmRaised);
  EXPECT_EQ(kinds[1], EventKind::AlarmCleared);
}

TEST_F(StationE2e, SighupReadsTheConfigurationAgainAndABadOneIsRefusedWithItsLine) {
  ASSERT_EQ(broker.Start(), "");
  MqttWatcher watcher(broker.Port(), "watcher");
  ASSERT_TRUE(watcher.Connect());
  ASSERT_TRUE(watcher.Subscribe("#"));
  const QString file = work.filePath(QStringLiteral("station.conf"));
  const auto write = [&](const QString& text) {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toUtf8());
  };
  const QString common = QStringLiteral(
                             "port = 3\nlisten = 127.0.0.1:%1\n"
                             "mqtt = mqtt://watcher:s3cret-word@127.0.0.1:%2\n"
                             "mqtt-client-id = station-under-test\n")
                             .arg(httpPort)
                             .arg(broker.Port());
  write(common + QStringLiteral("mqtt-base-topic = first\n"));
  Start({QStringLiteral("--config"), file});
  ASSERT_TRUE(Eventually([&] {
    return !watcher.Payloads(std::string("first/") + Id + "/state").empty();
  })) << Log().toStdString();

  // A wrong file is refused, the station goes on as it was.
  write(common + QStringLiteral("mqtt-base-topic = second\nalarm-hold = soon\n"));
  ::kill(static_cast<pid_t>(station->processId()), SIGHUP);
  EXPECT_TRUE(LogSays(QStringLiteral("station.conf:6")));
  EXPECT_TRUE(LogSays(QStringLiteral("was not reloaded")));
  // A right one takes effect.
  write(common + QStringLiteral("mqtt-base-topic = second\n"));
  ::kill(static_cast<pid_t>(station->processId()), SIGHUP);
  EXPECT_TRUE(Eventually([&] {
    return !watcher.Payloads(std::string("second/") + Id + "/state").empty();
  })) << Log().toStdString();
  EXPECT_EQ(Terminate(), 0);

  // The password was never shown: not in the log, the metrics or the pages.
  EXPECT_FALSE(Log().contains(QStringLiteral("s3cret-word")));
  EXPECT_TRUE(Log().contains(QStringLiteral("watcher:***@")));

  // At start, a wrong file is refused with its line, and nothing runs.
  write(common + QStringLiteral("colour = blue\n"));
  QProcess refused;
  refused.setProcessEnvironment(Environment());
  refused.start(QStringLiteral(VANTOR_STATION), {QStringLiteral("--config"), file});
  ASSERT_TRUE(refused.waitForFinished(10000));
  EXPECT_EQ(refused.exitCode(), 2);
  const QString error = QString::fromUtf8(refused.readAllStandardError());
  EXPECT_TRUE(error.contains(QStringLiteral("station.conf:5"))) << error.toStdString();
  EXPECT_FALSE(error.contains(QStringLiteral("s3cret-word")));
}

TEST_F(StationE2e, PagesShowTheInstrumentWithoutSecretsAndTheTraceHoldsTheLine) {
  const QString trace = work.filePath(QStringLiteral("station.trace"));
  Start(BaseArguments() +
        QStringList{QStringLiteral("--mqtt"),
                    QStringLiteral("mqtt://user:pa55word@127.0.0.1:%1").arg(test::FreePort()),
                    QStringLiteral("--trace"), trace});
  ASSERT_TRUE(Up()) << Log().toStdString();
  const HttpReply page = Get(httpPort, "/");
  EXPECT_EQ(page.Status, 200);
  EXPECT_TRUE(page.Headers.toLower().contains("content-type: text/html"));
  EXPECT_TRUE(page.Body.contains(Serial));
  const HttpReply api = Get(httpPort, "/api/instruments");
  EXPECT_EQ(api.Status, 200);
  const QJsonObject json = QJsonDocument::fromJson(api.Body).object();
  ASSERT_EQ(json["instruments"].toArray().size(), 1);
  EXPECT_EQ(json["instruments"].toArray()[0].toObject()["serial"].toString(),
            QString::fromLatin1(Serial));
  const QByteArray metrics = Metrics();
  EXPECT_EQ(Sample(metrics, "vantor_mqtt_connected"), 0.0) << "nobody listens on that port";
  for (const QByteArray& body : {page.Body, api.Body, metrics, Log().toUtf8()}) {
    EXPECT_FALSE(body.contains("pa55word"));
  }
  EXPECT_EQ(Terminate(), 0);
  // Every exchange of the line is in the trace, and no password.
  QFile file(trace);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray traced = file.readAll();
  EXPECT_TRUE(traced.contains("program vantor-station"));
  EXPECT_GE(traced.count(" read"), 3) << traced.left(2000).toStdString();
  EXPECT_FALSE(traced.contains("pa55word"));
}

// A notify socket as systemd binds one for a Type=notify service.
class NotifySocket {
 public:
  explicit NotifySocket(const QString& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.toUtf8().constData(), sizeof(address.sun_path) - 1);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~NotifySocket() { ::close(fd_); }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;
  bool Bound() const { return bound_; }
  // Every datagram so far, one a line.
  const QStringList& Heard() {
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd_, buffer, sizeof(buffer), 0)) > 0;) {
      heard_ << QString::fromUtf8(buffer, static_cast<qsizetype>(n));
    }
    return heard_;
  }
  bool Says(const QString& text) {
    // One look: a second could add to the list and move it under the first's iterators.
    const QStringList heard = Heard();
    return std::any_of(heard.begin(), heard.end(),
                       [&](const QString& d) { return d.split('\n').contains(text); });
  }

 private:
  QString path_;
  int fd_ = -1;
  bool bound_ = false;
  QStringList heard_;
};

TEST_F(StationE2e, TellsSystemdItIsReadyHowItFaresThatItLivesAndThatItStops) {
  QTemporaryDir runtime;
  NotifySocket notify(runtime.filePath(QStringLiteral("notify")));
  ASSERT_TRUE(notify.Bound());
  extraEnvironment = {{QStringLiteral("NOTIFY_SOCKET"), runtime.filePath(QStringLiteral("notify"))},
                      {QStringLiteral("WATCHDOG_USEC"), QStringLiteral("400000")}};
  Start(BaseArguments());
  ASSERT_TRUE(Eventually([&] { return notify.Says(QStringLiteral("READY=1")); }))
      << Log().toStdString();
  EXPECT_TRUE(Eventually([&] { return notify.Says(QStringLiteral("WATCHDOG=1")); }));
  ASSERT_TRUE(Up()) << Log().toStdString() << station->state();
  EXPECT_TRUE(Eventually(
      [&] { return notify.Says(QStringLiteral("STATUS=1 of 1 instruments answering")); }, 30000))
      << notify.Heard().join(QStringLiteral(" | ")).toStdString();
  const qsizetype before = notify.Heard().size();
  ::kill(static_cast<pid_t>(station->processId()), SIGHUP);
  EXPECT_TRUE(Eventually([&] {
    const QStringList after = notify.Heard().mid(before);
    const auto reloading = std::find_if(after.begin(), after.end(), [](const QString& d) {
      return d.split('\n').contains(QStringLiteral("RELOADING=1"));
    });
    return reloading != after.end() &&
           std::any_of(reloading, after.end(), [](const QString& d) { return d == "READY=1"; });
  }));
  EXPECT_EQ(Terminate(), 0);
  EXPECT_TRUE(notify.Says(QStringLiteral("STOPPING=1")));
}

}  // namespace
}  // namespace vantor
