#include <gtest/gtest.h>

#include "BrokerUrl.h"
#include "Printable.h"

namespace vantor {
namespace {

struct GoodUrl {
  const char* Text;
  bool Tls;
  const char* Host;
  int Port;
  const char* User;
  const char* Password;
  bool HasPassword;
  const char* Redacted;
};

void PrintTo(const GoodUrl& c, std::ostream* os) {
  *os << Printable(c.Text);
}

class BrokerUrlReads : public ::testing::TestWithParam<GoodUrl> {};

TEST_P(BrokerUrlReads, IntoItsParts) {
  const GoodUrl& c = GetParam();
  QString error;
  const std::optional<MqttUrl> url = ParseMqttUrl(QString::fromUtf8(c.Text), &error);
  ASSERT_TRUE(url) << c.Text << ": " << error.toStdString();
  EXPECT_EQ(url->Tls, c.Tls);
  EXPECT_EQ(url->Host.toStdString(), c.Host);
  EXPECT_EQ(url->Port, c.Port);
  EXPECT_EQ(url->User.toStdString(), c.User);
  EXPECT_EQ(url->Password.toStdString(), c.Password);
  EXPECT_EQ(url->HasPassword, c.HasPassword);
  EXPECT_EQ(url->Redacted().toStdString(), c.Redacted);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BrokerUrlReads,
    ::testing::Values(
        GoodUrl{"mqtt://broker", false, "broker", 1883, "", "", false, "mqtt://broker:1883"},
        GoodUrl{"mqtts://broker.lan", true, "broker.lan", 8883, "", "", false,
                "mqtts://broker.lan:8883"},
        GoodUrl{"MQTT://Broker:1884/", false, "Broker", 1884, "", "", false, "mqtt://Broker:1884"},
        GoodUrl{"mqtt://ha:s3cret@10.0.0.2", false, "10.0.0.2", 1883, "ha", "s3cret", true,
                "mqtt://ha:***@10.0.0.2:1883"},
        GoodUrl{"mqtt://station@broker", false, "broker", 1883, "station", "", false,
                "mqtt://station@broker:1883"},
        GoodUrl{"mqtt://station:@broker", false, "broker", 1883, "station", "", true,
                "mqtt://station:***@broker:1883"},
        // Percent-escapes in both parts; an unescaped @ or / stays in the
        // password because the last @ ends it.
        GoodUrl{"mqtt://us%40er:p%3Aw%2F%25@broker", false, "broker", 1883, "us@er", "p:w/%", true,
                "mqtt://us%40er:***@broker:1883"},
        GoodUrl{"mqtt://u:a@b/c@broker:2000", false, "broker", 2000, "u", "a@b/c", true,
                "mqtt://u:***@broker:2000"},
        GoodUrl{"mqtt://%C3%BCser:pw@broker", false, "broker", 1883, "üser", "pw", true,
                "mqtt://%C3%BCser:***@broker:1883"},
        GoodUrl{"mqtt://[::1]", false, "::1", 1883, "", "", false, "mqtt://[::1]:1883"},
        GoodUrl{"mqtts://u:p@[fd00::5]:8884", true, "fd00::5", 8884, "u", "p", true,
                "mqtts://u:***@[fd00::5]:8884"}));

struct BadUrl {
  const char* Text;
  const char* Why;  // a part of the reason
};

void PrintTo(const BadUrl& c, std::ostream* os) {
  *os << Printable(c.Text);
}

class BrokerUrlRefuses : public ::testing::TestWithParam<BadUrl> {};

// The texts carry the password "hunter2" where they have one: no reason
// may repeat it.
TEST_P(BrokerUrlRefuses, WithAReasonThatKeepsThePassword) {
  const BadUrl& c = GetParam();
  QString error;
  EXPECT_FALSE(ParseMqttUrl(QString::fromUtf8(c.Text), &error)) << c.Text;
  EXPECT_TRUE(error.contains(QString::fromUtf8(c.Why))) << error.toStdString();
  EXPECT_FALSE(error.contains(QLatin1String("hunter2"))) << error.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Table, BrokerUrlRefuses,
    ::testing::Values(BadUrl{"http://u:hunter2@broker", "mqtt://"},
                      BadUrl{"broker:1883", "mqtt://"},
                      BadUrl{"mqtt://u:hunter2@", "host is missing"},
                      BadUrl{"mqtt://u:hunter2@broker:0", "1 to 65535"},
                      BadUrl{"mqtt://u:hunter2@broker:65536", "1 to 65535"},
                      BadUrl{"mqtt://u:hunter2@broker:+80", "1 to 65535"},
                      BadUrl{"mqtt://u:hunter2@broker:", "port is empty"},
                      BadUrl{"mqtt://u:hunter2", "1 to 65535"},
                      BadUrl{"mqtt://u:hunter2%zz@broker", "password has a bad"},
                      BadUrl{"mqtt://u:hunter2%@broker", "password has a bad"},
                      BadUrl{"mqtt://%ff:hunter2@broker", "user name has a bad"},
                      BadUrl{"mqtt://:hunter2@broker", "needs a user name"},
                      BadUrl{"mqtt://u:hunter2@broker/topic", "no path"},
                      BadUrl{"mqtt://u:hunter2@::1", "brackets"},
                      BadUrl{"mqtt://u:hunter2@[::1", "closing ]"},
                      BadUrl{"mqtt://u:hunter2@[::1]x", ":port"},
                      BadUrl{"mqtt://u:hunter2@[hunter2:1]", "no IPv6"},
                      BadUrl{"mqtt://u:hunter2@bro ker", "host name"}));

}  // namespace
}  // namespace vantor
