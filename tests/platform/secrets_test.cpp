// What messages, logs and traces may show of a text holding a password.
#include <gtest/gtest.h>

#include "Secrets.h"

using vantor::MaskSecrets;

namespace {

TEST(MaskSecrets, ThePasswordOfAUrlGoesWhetherOrNotTheUrlParses) {
  const std::pair<const char*, const char*> cases[] = {
      {"postgresql://user:secret@host/db", "postgresql://user:***@host/db"},
      // A port that is no number: Qt refuses the URL, the password still goes.
      {"postgresql://user:secret@host:xx/db", "postgresql://user:***@host:xx/db"},
      // Never encoded: "/", "?", ":" and "@" inside the password.
      {"postgres://u:se/cr?e:t@x@db.lab/h", "postgres://u:***@db.lab/h"},
      {"postgresql://:secret@host/db", "postgresql://:***@host/db"},
      {"postgresql://u:@host/db", "postgresql://u:***@host/db"},
      {"mqtt://broker:secret@mq.lab:1883", "mqtt://broker:***@mq.lab:1883"},
      // Nothing secret: a host with its port, a user alone, a plain path.
      {"postgresql://db.lab:5433/h", "postgresql://db.lab:5433/h"},
      {"postgresql://vantor@db.lab/h", "postgresql://vantor@db.lab/h"},
      {"/var/lib/vantor/h.sqlite", "/var/lib/vantor/h.sqlite"},
      {"", ""},
  };
  for (const auto& [given, shown] : cases) {
    EXPECT_EQ(MaskSecrets(QString::fromUtf8(given)), QString::fromUtf8(shown)) << given;
    // Masking what is already masked changes nothing.
    EXPECT_EQ(MaskSecrets(QString::fromUtf8(shown)), QString::fromUtf8(shown)) << shown;
  }
}

TEST(MaskSecrets, PasswordValuesOfAQueryOrAKeywordListGo) {
  EXPECT_EQ(MaskSecrets("postgresql://u@/db?host=/run/pg&password=secret&port=5433"),
            "postgresql://u@/db?host=/run/pg&password=***&port=5433");
  EXPECT_EQ(MaskSecrets("postgresql://u@h/db?PASSWORD=secret#x"),
            "postgresql://u@h/db?PASSWORD=***#x");
  EXPECT_EQ(MaskSecrets("host=db user=u password=secret dbname=h"),
            "host=db user=u password=*** dbname=h");
  EXPECT_EQ(MaskSecrets("host=db password='my \\' secret' dbname=h"),
            "host=db password=*** dbname=h");
  EXPECT_EQ(MaskSecrets("--password=secret"), "--password=***");
  // Any key ending in "password" is taken for one; a key that only holds
  // the word is not.
  EXPECT_EQ(MaskSecrets("?db_password=secret&a=1"), "?db_password=***&a=1");
  EXPECT_EQ(MaskSecrets("?password_hint=pet"), "?password_hint=pet");
}

TEST(MaskSecrets, AMessageLosesEveryPasswordItQuotes) {
  // Qt's own words for a URL it refuses quote the URL whole.
  EXPECT_EQ(MaskSecrets("Invalid port; source was \"postgresql://u:secret@h:x/db\"; scheme = "
                        "\"postgresql\""),
            "Invalid port; source was \"postgresql://u:***@h:x/db\"; scheme = \"postgresql\"");
  // Two URLs, the second's user@host left as it is.
  EXPECT_EQ(MaskSecrets("from postgresql://a:one@h1/db to mqtt://b@h2 and pg://c:two@h3/x"),
            "from postgresql://a:***@h1/db to mqtt://b@h2 and pg://c:***@h3/x");
  EXPECT_EQ(MaskSecrets("x postgresql://a:one@h1/db, then user@example"),
            "x postgresql://a:***@h1/db, then user@example");
}

TEST(MaskSecrets, ACommandLineIsMaskedWordByWord) {
  const QStringList given{"--history",
                          "postgresql://u:my secret@h/db",
                          "--history=postgresql://u:s3cret@h/db",
                          "--mqtt=mqtt://m:pw@broker",
                          "live",
                          "--count",
                          "3"};
  const QStringList shown{"--history",
                          "postgresql://u:***@h/db",
                          "--history=postgresql://u:***@h/db",
                          "--mqtt=mqtt://m:***@broker",
                          "live",
                          "--count",
                          "3"};
  EXPECT_EQ(MaskSecrets(given), shown);
}

}  // namespace
