#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "Printable.h"
#include "StationConfig.h"

namespace vantor {
namespace {

std::optional<StationConfig> FromText(const QString& text, QString* error,
                                      const QStringList& arguments = {}) {
  std::optional<std::vector<ConfigSetting>> file =
      ParseStationConfigText(text, QStringLiteral("station.conf"), error);
  if (!file) {
    return std::nullopt;
  }
  std::optional<StationArguments> line = ParseStationArguments(arguments, error);
  if (!line) {
    return std::nullopt;
  }
  StationConfig config;
  if (!ApplyStationSettings(*file, line->Settings, config, error)) {
    return std::nullopt;
  }
  return config;
}

TEST(StationConfig, AFileOfEveryKeySetsEachOne) {
  const QByteArray text(
      "\xEF\xBB\xBF# the station in the lab\n"
      "\n"
      "port = 3,1\n"
      "  listen=[::1]:9100  \n"
      "mqtt = mqtts://ha:pw@broker.lan\n"
      "mqtt-base-topic = lab/vantor\n"
      "discovery-prefix = ha\n"
      "mqtt-ca-file = /etc/ssl/lab.pem\n"
      "mqtt-client-id = lab-station\n"
      "history = postgresql://vantor@db/vantor\n"
      "trace = /var/log/vantor/line.trace\n"
      "alarm-hold = 2.5\n"
      "alarm-hysteresis = 20%\n"
      "on-alarm = logger -t vantor \"$VANTOR_STATE\" # not a comment\n"
      "on-alarm-timeout = 10\r\n");
  QString error;
  const std::optional<StationConfig> config = FromText(QString::fromUtf8(text), &error);
  ASSERT_TRUE(config) << error.toStdString();
  EXPECT_FALSE(config->Where.All);
  EXPECT_EQ(config->Where.Ports, (std::vector<int>{1, 3}));
  EXPECT_EQ(config->ListenHost, "::1");
  EXPECT_EQ(config->ListenPort, 9100);
  ASSERT_TRUE(config->Mqtt);
  EXPECT_EQ(config->Mqtt->Redacted(), "mqtts://ha:***@broker.lan:8883");
  EXPECT_EQ(config->BaseTopic, "lab/vantor");
  EXPECT_EQ(config->DiscoveryPrefix, "ha");
  EXPECT_EQ(config->MqttCaFile, "/etc/ssl/lab.pem");
  EXPECT_EQ(config->MqttClientId, "lab-station");
  EXPECT_EQ(config->History, "postgresql://vantor@db/vantor");
  EXPECT_EQ(config->Trace, "/var/log/vantor/line.trace");
  EXPECT_EQ(config->AlarmHoldMs, 2500);
  EXPECT_DOUBLE_EQ(config->AlarmHysteresisPercent, 20);
  EXPECT_EQ(config->OnAlarm, "logger -t vantor \"$VANTOR_STATE\" # not a comment");
  EXPECT_EQ(config->OnAlarmTimeoutMs, 10000);
}

TEST(StationConfig, NothingGivenIsTheDefaults) {
  QString error;
  const std::optional<StationConfig> config = FromText(QString(), &error);
  ASSERT_TRUE(config);
  EXPECT_TRUE(config->Where.All);
  EXPECT_EQ(config->ListenHost, "127.0.0.1");
  EXPECT_EQ(config->ListenPort, 9464);
  EXPECT_FALSE(config->Mqtt);
  EXPECT_EQ(config->BaseTopic, "vantor");
  EXPECT_EQ(config->DiscoveryPrefix, "homeassistant");
}

TEST(StationConfig, TheCommandLineOverridesTheFileKeyByKey) {
  QString error;
  const std::optional<StationConfig> config =
      FromText(QStringLiteral("listen = 0.0.0.0:9464\nalarm-hold = 9\nport = 2\n"), &error,
               {"--alarm-hold", "1", "--device=/dev/ttyUSB0"});
  ASSERT_TRUE(config) << error.toStdString();
  EXPECT_EQ(config->ListenHost, "0.0.0.0");  // the file's, untouched
  EXPECT_EQ(config->AlarmHoldMs, 1000);
  // A device on the command line replaces the file's port, not both at once.
  EXPECT_EQ(config->Where.Device, "/dev/ttyUSB0");
  EXPECT_FALSE(config->Where.All);
  EXPECT_TRUE(config->Where.Ports.empty());
}

struct BadLine {
  const char* Text;
  const char* Where;  // how the message begins
  const char* Why;    // a part of the reason
};

void PrintTo(const BadLine& c, std::ostream* os) {
  *os << Printable(c.Text);
}

class StationConfigRefuses : public ::testing::TestWithParam<BadLine> {};

TEST_P(StationConfigRefuses, TheLineThatIsWrongAndSaysWhy) {
  const BadLine& c = GetParam();
  QString error;
  EXPECT_FALSE(FromText(QString::fromUtf8(c.Text), &error));
  EXPECT_TRUE(error.startsWith(QString::fromUtf8(c.Where))) << error.toStdString();
  EXPECT_TRUE(error.contains(QString::fromUtf8(c.Why))) << error.toStdString();
  EXPECT_FALSE(error.contains(QLatin1String("hunter2"))) << error.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Table, StationConfigRefuses,
    ::testing::Values(
        BadLine{"# ok\nport = 1\nprot = 2\n", "station.conf:3:", "unknown key \"prot\""},
        BadLine{"\n\nlisten\n", "station.conf:3:", "not a key = value"},
        BadLine{"port = 1\n\n#\nport = 2\n", "station.conf:4:", "twice (first on line 1)"},
        BadLine{"port = 0\n", "station.conf:1:", "1 to 254"},
        BadLine{"port = 3,x\n", "station.conf:1:", "1 to 254"},
        BadLine{"port = 3,4,3\n", "station.conf:1:", "COM3 twice"},
        BadLine{"port = 1\ndevice = /dev/ttyS0\n", "station.conf:2:", "exclude each other"},
        BadLine{"listen = 9464\n", "station.conf:1:", "HOST:PORT"},
        BadLine{"listen = ::1:9464\n", "station.conf:1:", "HOST:PORT"},
        BadLine{"listen = localhost:99999\n", "station.conf:1:", "HOST:PORT"},
        BadLine{"trace =\n", "station.conf:1:", "has no value"},
        BadLine{"mqtt = mqtt://u:hunter2@broker:http\n",
                "station.conf:1:", "mqtt is no usable URL: the port"},
        BadLine{"mqtt = tcp://u:hunter2@broker\n", "station.conf:1:", "mqtt://"},
        BadLine{"history = postgresql://u:hunter2@db:port/x\n",
                "station.conf:1:", "history is no usable URL: invalid port"},
        BadLine{"mqtt-base-topic = vantor/+\n", "station.conf:1:", "topic levels"},
        BadLine{"discovery-prefix = /ha\n", "station.conf:1:", "topic levels"},
        BadLine{"mqtt-base-topic = a//b\n", "station.conf:1:", "topic levels"},
        BadLine{"mqtt-client-id = two words\n", "station.conf:1:", "without blanks"},
        BadLine{"alarm-hold = -1\n", "station.conf:1:", "0 to 3600"},
        BadLine{"alarm-hold = soon\n", "station.conf:1:", "0 to 3600"},
        BadLine{"alarm-hysteresis = 100\n", "station.conf:1:", "below 100"},
        BadLine{"on-alarm-timeout = 0\n", "station.conf:1:", "above 0"},
        BadLine{"mqtt = mqtt://broker\nmqtt-ca-file = /ca.pem\n",
                "station.conf:2:", "needs an mqtts://"},
        // A mistyped line is not quoted back: it may hold anything.
        BadLine{"mqtt://u:hunter2@broker = 1\n", "station.conf:1:", "unknown key"}));

struct BadArguments {
  QStringList Words;
  const char* Why;
};

void PrintTo(const BadArguments& c, std::ostream* os) {
  *os << Printable(c.Words.join(' ').toStdString());
}

class StationArgumentsRefuse : public ::testing::TestWithParam<BadArguments> {};

TEST_P(StationArgumentsRefuse, WithTheOptionNamed) {
  QString error;
  EXPECT_FALSE(ParseStationArguments(GetParam().Words, &error));
  EXPECT_TRUE(error.contains(QString::fromUtf8(GetParam().Why))) << error.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Table, StationArgumentsRefuse,
    ::testing::Values(BadArguments{{"--colour", "red"}, "unknown option --colour"},
                      BadArguments{{"--port"}, "--port needs a value"},
                      BadArguments{{"--port", "1", "--port=2"}, "--port is given twice"},
                      BadArguments{{"station.conf"}, "unexpected argument"},
                      BadArguments{{"--system=yes"}, "--system takes no value"}));

TEST(StationArguments, ReadTheConfigFileTheFlagsAndTheSettings) {
  QString error;
  const std::optional<StationArguments> parsed = ParseStationArguments(
      {"--system", "--config", "/tmp/s.conf", "--mqtt", "mqtt://broker", "--on-alarm=a=b"}, &error);
  ASSERT_TRUE(parsed) << error.toStdString();
  EXPECT_TRUE(parsed->System);
  EXPECT_EQ(parsed->ConfigFile, "/tmp/s.conf");
  ASSERT_EQ(parsed->Settings.size(), 2u);
  EXPECT_EQ(parsed->Settings[1].Key, "on-alarm");
  EXPECT_EQ(parsed->Settings[1].Value, "a=b");
  EXPECT_EQ(parsed->Settings[1].Where, "--on-alarm");
}

TEST(StationArguments, ABadValueOnTheCommandLineNamesTheOption) {
  QString error;
  EXPECT_FALSE(FromText(QString(), &error, {"--listen", "nowhere"}));
  EXPECT_TRUE(error.startsWith(QLatin1String("--listen: listen needs HOST:PORT")))
      << error.toStdString();
}

TEST(StationConfigSummary, ReadsBackAsTheSameConfigurationWithoutThePasswords) {
  QString error;
  const std::optional<StationConfig> config =
      FromText(QStringLiteral("port = 4,2\nlisten = [::]:9100\nmqtt = mqtt://ha:hunter2@broker\n"
                              "history = postgresql://vantor:hunter2@db/vantor\nalarm-hold = 2.5\n"
                              "alarm-hysteresis = 12.5\non-alarm = notify \"$VANTOR_STATE\"\n"),
               &error);
  ASSERT_TRUE(config) << error.toStdString();
  const QString summary = StationConfigSummary(*config).join('\n');
  EXPECT_FALSE(summary.contains(QLatin1String("hunter2"))) << summary.toStdString();

  const std::optional<StationConfig> again = FromText(summary, &error);
  ASSERT_TRUE(again) << error.toStdString() << "\n" << summary.toStdString();
  EXPECT_EQ(again->Where.Ports, config->Where.Ports);
  EXPECT_EQ(again->ListenHost, "::");
  EXPECT_EQ(again->ListenPort, 9100);
  EXPECT_EQ(again->Mqtt->Host, "broker");
  EXPECT_EQ(again->Mqtt->User, "ha");
  EXPECT_EQ(again->AlarmHoldMs, 2500);
  EXPECT_DOUBLE_EQ(again->AlarmHysteresisPercent, 12.5);
  EXPECT_EQ(again->OnAlarm, config->OnAlarm);
  EXPECT_EQ(again->OnAlarmTimeoutMs, config->OnAlarmTimeoutMs);
  // The help names every key the file takes.
  for (const QString& key : StationConfigKeys()) {
    EXPECT_TRUE(StationHelpText().contains("--" + key + ' ')) << key.toStdString();
  }
}

TEST(StationConfigPlace, TheSystemServiceReadsEtcAndAUserTheConfigurationHome) {
  EXPECT_EQ(DefaultStationConfigPath(true, "/home/u/.config"), "/etc/vantor/station.conf");
  EXPECT_EQ(DefaultStationConfigPath(false, "/home/u/.config"),
            "/home/u/.config/vantor/station.conf");
  EXPECT_TRUE(RunsAsSystemService(true, false, false));
  EXPECT_TRUE(RunsAsSystemService(false, true, true));
  EXPECT_FALSE(RunsAsSystemService(false, true, false));  // a user's own unit
  EXPECT_FALSE(RunsAsSystemService(false, false, true));  // root at a terminal
}

TEST(StationConfigPlace, AMissingDefaultFileIsFineAMissingGivenOneIsNot) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString missing = dir.filePath(QStringLiteral("none.conf"));
  QString error;
  StationArguments arguments;
  EXPECT_TRUE(LoadStationConfig(arguments, missing, &error)) << error.toStdString();

  arguments.ConfigFile = missing;
  EXPECT_FALSE(LoadStationConfig(arguments, QString(), &error));
  EXPECT_TRUE(error.contains(missing)) << error.toStdString();

  const QString present = dir.filePath(QStringLiteral("station.conf"));
  QFile file(present);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("port = 4\nlisten = 127.0.0.1:9000\nbogus = 1\n");
  file.close();
  arguments.ConfigFile.clear();
  EXPECT_FALSE(LoadStationConfig(arguments, present, &error));
  EXPECT_EQ(error, present + ":3: unknown key \"bogus\"");

  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write("port = 4\n");
  file.close();
  arguments.Settings.push_back({"port", "5,6", "--port"});
  const std::optional<StationConfig> config = LoadStationConfig(arguments, present, &error);
  ASSERT_TRUE(config) << error.toStdString();
  EXPECT_EQ(config->Where.Ports, (std::vector<int>{5, 6}));
}

}  // namespace
}  // namespace vantor
