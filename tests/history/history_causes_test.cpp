// What the history says when it cannot be used: the file or server and the
// cause in words a user can act on, never a password, and a URL that can
// never work told once and never tried again.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include "CoreApplication.h"
#include "FileFaults.h"
#include "HistoryConnection.h"
#include "HistoryLocation.h"
#include "HistoryStore.h"
#include "HistoryTestData.h"
#include "TempConfigHome.h"

namespace vantor {
namespace {

constexpr const char* Secret = "s3cret";

LiveReading Reading(int64_t atMs) {
  LiveReading reading;
  reading.AtMs = atMs;
  reading.DoseRate = 0.12f;
  return reading;
}

// Every message logged while one lives, the history's info lines included.
class LogCapture {
 public:
  LogCapture() {
    QLoggingCategory::setFilterRules(QStringLiteral("vantor.*.info=true"));
    previous_ = qInstallMessageHandler(&Handle);
    lines().clear();
  }
  ~LogCapture() {
    qInstallMessageHandler(previous_);
    QLoggingCategory::setFilterRules(QString());
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  static QStringList& lines() {
    static QStringList kept;
    return kept;
  }

 private:
  static void Handle(QtMsgType, const QMessageLogContext&, const QString& message) {
    lines() << message;
  }
  QtMessageHandler previous_ = nullptr;
};

void WriteConf(const TempConfigHome& config, const QByteArray& text) {
  ASSERT_TRUE(QDir().mkpath(config.Path() + "/vantor"));
  QFile conf(config.Path() + "/vantor/vantor.conf");
  ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
  conf.write(text);
}

TEST(HistoryCauses, AUrlThatDoesNotParseIsToldWithoutItsPasswordOrQtsQuote) {
  const std::pair<const char*, const char*> cases[] = {
      {"postgresql://u:s3cret@host:xx/db", "invalid port"},
      {"postgresql://u:s3cret@host/db?sslmode=require", "unknown parameter sslmode"},
      {"postgresql://u:s3cret@host/", "no database name"},
      {"postgres://u:s3cret@[::1/db", ""},
  };
  for (const auto& [url, why] : cases) {
    SCOPED_TRACE(url);
    const HistoryLocation location = ParseHistoryLocation(QString::fromUtf8(url));
    ASSERT_FALSE(location.Valid());
    EXPECT_TRUE(location.Error.startsWith("cannot parse the history URL "))
        << location.Error.toStdString();
    EXPECT_TRUE(location.Error.contains(QString::fromUtf8(why)));
    EXPECT_FALSE(location.Error.contains(Secret)) << location.Error.toStdString();
    EXPECT_FALSE(location.Error.contains("source was")) << "Qt's own words quote the URL";
    EXPECT_FALSE(location.Text().contains(Secret));
    EXPECT_TRUE(location.Text().contains(":***@")) << location.Text().toStdString();
  }
}

TEST(HistoryCauses, AUrlOfTheConfigurationFileIsToldByItsLine) {
  test::EnsureCoreApplication();
  TempConfigHome config;
  WriteConf(config,
            "[General]\nLanguage=1\n\n[History]\n; the lab's server\n"
            "Url=postgresql://lab:s3cret@server:54x2/vantor\n");
  const LogCapture log;
  const HistoryLocation location = ConfiguredHistoryLocation();
  ASSERT_FALSE(location.Valid());
  const QString conf = config.Path() + "/vantor/vantor.conf";
  EXPECT_EQ(location.Error, "cannot parse the history URL at line 6 of " + conf +
                                ": invalid port or port number out of range");
  EXPECT_EQ(location.Text(), "line 6 of " + conf) << "never an empty name";
  EXPECT_EQ(location.ConfigLine, 6);
  EXPECT_EQ(location.Why, "invalid port or port number out of range");
  ASSERT_FALSE(LogCapture::lines().isEmpty());
  for (const QString& line : LogCapture::lines()) {
    EXPECT_FALSE(line.contains(Secret)) << line.toStdString();
  }
  // A URL given on the command line wins and is judged alone.
  EXPECT_TRUE(ConfiguredHistoryLocation(config.Path() + "/h.sqlite").Valid());
}

TEST(HistoryCauses, AUrlThatCanNeverWorkIsToldOnceAndNeverTriedAgain) {
  HistoryOptions options;
  options.RetryMs = 1;
  options.MaxRetryMs = 1;
  HistoryStore store(ParseHistoryLocation("postgresql://u:s3cret@host:xx/db"), options);
  const InstrumentIdentity device = test::TestInstrument();
  const HistoryOutcome first = store.AddReading(device, Reading(1000));
  EXPECT_FALSE(first.Ok);
  EXPECT_TRUE(first.Notify);
  EXPECT_TRUE(first.Lasting);
  EXPECT_FALSE(first.Error.contains(Secret));
  EXPECT_FALSE(store.RetryInMs().has_value()) << "nothing to wait for";
  const HistoryOutcome later = store.AddReading(device, Reading(2000));
  EXPECT_FALSE(later.Notify);
  EXPECT_TRUE(later.Lasting);
  EXPECT_EQ(later.Pending, 2);
  const HistoryOutcome asked = store.Flush();
  EXPECT_FALSE(asked.Ok);
  EXPECT_FALSE(asked.Notify);
  EXPECT_FALSE(store.RetryInMs().has_value());
}

// A store on `path` that is asked to keep a reading: what it says.
HistoryOutcome FirstWrite(const QString& path) {
  HistoryLocation location;
  location.Path = path;
  HistoryOptions options;
  options.BusyTimeoutMs = 50;
  HistoryStore store(location, options);
  return store.AddReading(test::TestInstrument(), Reading(1000));
}

TEST(HistoryCauses, AFolderOrAFileInTheWayIsSaidSo) {
  test::EnsureCoreApplication();
  QTemporaryDir dir;
  ASSERT_TRUE(QDir().mkpath(dir.filePath("history.sqlite")));
  const HistoryOutcome folder = FirstWrite(dir.filePath("history.sqlite"));
  EXPECT_FALSE(folder.Ok);
  EXPECT_EQ(folder.Error, dir.filePath("history.sqlite") + " is a folder, not a history file");

  QFile blocker(dir.filePath("data"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  const HistoryOutcome file = FirstWrite(dir.filePath("data/vantor/history.sqlite"));
  EXPECT_FALSE(file.Ok);
  EXPECT_EQ(file.Error, "cannot create the folder " + dir.filePath("data/vantor") + ": " +
                            dir.filePath("data") + " is a file, not a folder");
}

TEST(HistoryCauses, AFullDiskIsSaidToBeFull) {
  test::EnsureCoreApplication();
  test::SmallFilesystem disk(256);
  if (!disk.Mounted()) {
    GTEST_SKIP() << disk.Why().toStdString();
  }
  ASSERT_TRUE(disk.Fill());
  const HistoryOutcome full = FirstWrite(disk.File("history.sqlite"));
  EXPECT_FALSE(full.Ok);
  EXPECT_EQ(full.Error, "the disk holding " + disk.Path() + " is full");
}

TEST(HistoryCauses, AReadOnlyMediumIsSaidToBeReadOnly) {
  test::EnsureCoreApplication();
  test::SmallFilesystem disk(1024);
  if (!disk.Mounted()) {
    GTEST_SKIP() << disk.Why().toStdString();
  }
  const QString path = disk.File("history.sqlite");
  ASSERT_TRUE(FirstWrite(path).Ok);
  if (!disk.MakeReadOnly()) {
    GTEST_SKIP() << "the medium cannot be made read-only here";
  }
  const HistoryOutcome refused = FirstWrite(path);
  EXPECT_FALSE(refused.Ok);
  EXPECT_EQ(refused.Error, path +
                               " cannot be written: its disk or folder is read-only, or this "
                               "user may not write there");
  // A new file there is refused for its folder.
  const HistoryOutcome fresh = FirstWrite(disk.File("other.sqlite"));
  EXPECT_FALSE(fresh.Ok);
  EXPECT_TRUE(fresh.Error.startsWith(disk.Path() + " cannot be written: "))
      << fresh.Error.toStdString();
}

// SQLite's codes as the user reads them, the extended ones by their
// primary code, and what the file system adds for one file.
TEST(HistoryCauses, SqliteCodesReadAsTheirCause) {
  constexpr int Full = 13;
  constexpr int ReadOnly = 8;
  constexpr int CantOpen = 14;
  constexpr int IoErr = 10;
  EXPECT_EQ(SqliteErrorText(Full), "the disk is full");
  EXPECT_EQ(SqliteErrorText(ReadOnly | (3 << 8)), SqliteErrorText(ReadOnly));
  EXPECT_TRUE(SqliteErrorText(ReadOnly).contains("read-only"));
  EXPECT_FALSE(SqliteErrorText(CantOpen).isEmpty());
  EXPECT_TRUE(SqliteErrorText(1).isEmpty()) << "a plain SQL error is said as SQLite says it";

  QTemporaryDir dir;
  ASSERT_TRUE(QDir().mkpath(dir.filePath("h")));
  EXPECT_EQ(SqliteFileCause(dir.filePath("h"), CantOpen, true),
            dir.filePath("h") + " is a folder, not a history file");
  EXPECT_EQ(SqliteFileCause(dir.filePath("gone/h.sqlite"), CantOpen, true),
            "the folder " + dir.filePath("gone") + " is not there");
  EXPECT_TRUE(SqliteFileCause(dir.filePath("h.sqlite"), ReadOnly, true)
                  .startsWith(dir.path() + " cannot be written: "));
  EXPECT_EQ(SqliteFileCause(dir.filePath("h.sqlite"), IoErr, false),
            "the disk holding " + dir.path() + " is full");
  EXPECT_EQ(SqliteFileCause(dir.filePath("h.sqlite"), IoErr, true),
            "the disk holding " + dir.path() + " failed to read or write");
  EXPECT_EQ(SqliteFileCause(dir.filePath("h.sqlite"), Full, true),
            "the disk holding " + dir.path() + " is full");
  EXPECT_TRUE(SqliteFileCause(dir.filePath("h.sqlite"), 1, true).isEmpty());
}

}  // namespace
}  // namespace vantor
