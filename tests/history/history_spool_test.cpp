// The spool: what a history that did not answer in time is owed, in a
// SQLite file that outlives the program. Rows come back in the order they
// went in, exactly as they went in (a NaN dose rate, Cyrillic firmware, an
// event's member changes), only for the history they are owed to, and leave
// once removed, whichever program object opens the file next.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>
#include <bit>
#include <cmath>
#include <limits>

#include "CoreApplication.h"
#include "HistorySpool.h"
#include "HistoryTestData.h"

namespace vantor {
namespace {

using test::TestInstrument;

constexpr int64_t T0 = 1767225600000;  // 2026-01-01T00:00:00Z

class HistorySpoolTest : public ::testing::Test {
 protected:
  void SetUp() override { test::EnsureCoreApplication(); }

  QString File() const { return dir.filePath("data/vantor/spool.sqlite"); }
  HistoryLocation Local() const { return ParseHistoryLocation(dir.filePath("history.sqlite")); }

  QTemporaryDir dir;
};

std::vector<int64_t> TimesOf(const std::vector<HistorySpool::Row>& rows) {
  std::vector<int64_t> times;
  for (const HistorySpool::Row& row : rows) {
    if (const auto* readings = std::get_if<ReadingsItem>(&row.Item)) {
      for (const LiveReading& r : readings->Readings) {
        times.push_back(r.AtMs);
      }
    } else {
      times.push_back(-std::get<EventItem>(row.Item).Event.AtMs);
    }
  }
  return times;
}

TEST_F(HistorySpoolTest, RowsComeBackInOrderAsTheyWentInAcrossOpeningsAndLeaveOnceRemoved) {
  {
    HistorySpool missing(File(), Local());
    std::vector<HistorySpool::Row> rows;
    QString error;
    ASSERT_TRUE(missing.Load(rows, &error)) << error.toStdString();
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(missing.Count(), 0);
    EXPECT_FALSE(QFileInfo::exists(File())) << "looking makes no file";
  }

  LiveReading odd{T0, std::numeric_limits<float>::quiet_NaN(), 3, 7.5f, 1e-7f, 4000000000u};
  HistoryEvent written;
  written.Kind = EventKind::SettingsWrite;
  written.AtMs = T0 + 500;
  written.Actor = QStringLiteral("техник@лаборатория");
  written.Changes = {{2, QStringLiteral("Порог 1"), QStringLiteral("0.3"), QStringLiteral("1.2")},
                     {7, QStringLiteral("Период"), QStringLiteral("60"), QStringLiteral("30")}};
  HistoryEvent clock;
  clock.Kind = EventKind::ClockSet;
  clock.AtMs = T0 + 700;
  clock.DeviceMs = T0 - 412000;
  clock.DriftSeconds = -412;
  std::vector<int64_t> firstIds;
  {
    HistorySpool spool(File(), Local());
    QString error;
    ReadingsItem repeat{TestInstrument(), {odd}};
    repeat.Repeat = true;
    const std::vector<HistoryItem> items = {
        repeat, EventItem{TestInstrument(2), written},
        ReadingsItem{
            TestInstrument(),
            {LiveReading{T0 + 1000, 0.1f, 0, 1, 2, 3}, LiveReading{T0 + 2000, 0.2f, 0, 1, 2, 4}}}};
    ASSERT_TRUE(spool.Append(items, firstIds, &error)) << error.toStdString();
    ASSERT_EQ(firstIds.size(), 3u);
    std::vector<int64_t> more;
    ASSERT_TRUE(spool.Append({EventItem{TestInstrument(), clock}}, more, &error));
    ASSERT_EQ(more.size(), 1u);
    EXPECT_GT(more[0], firstIds[2]);
  }

  // Another run opens the same file.
  HistorySpool again(File(), Local());
  std::vector<HistorySpool::Row> rows;
  QString error;
  ASSERT_TRUE(again.Load(rows, &error));
  EXPECT_EQ(TimesOf(rows),
            (std::vector<int64_t>{T0, -(T0 + 500), T0 + 1000, T0 + 2000, -(T0 + 700)}));
  ASSERT_EQ(rows.size(), 4u);
  const auto& first = std::get<ReadingsItem>(rows[0].Item);
  EXPECT_EQ(first.Instrument, TestInstrument());
  ASSERT_EQ(first.Readings.size(), 1u);
  EXPECT_EQ(std::bit_cast<uint32_t>(first.Readings[0].DoseRate),
            std::bit_cast<uint32_t>(odd.DoseRate))
      << "the instrument's NaN bit for bit";
  EXPECT_EQ(first.Readings[0].Dose, odd.Dose);
  EXPECT_EQ(first.Readings[0].AccumulationSeconds, odd.AccumulationSeconds);
  EXPECT_EQ(first.Readings[0].Mode, 3);
  EXPECT_TRUE(first.Repeat) << "a poll that repeated its measurement stays one";
  EXPECT_FALSE(std::get<ReadingsItem>(rows[2].Item).Repeat);
  const auto& event = std::get<EventItem>(rows[1].Item);
  EXPECT_EQ(event.Instrument, TestInstrument(2));
  EXPECT_EQ(event.Event, written);
  EXPECT_EQ(std::get<EventItem>(rows[3].Item).Event, clock) << "drift and the clock before";

  ASSERT_TRUE(again.Remove({firstIds[0], firstIds[2]}, &error));
  ASSERT_TRUE(again.Load(rows, &error));
  EXPECT_EQ(TimesOf(rows), (std::vector<int64_t>{-(T0 + 500), -(T0 + 700)}));
  EXPECT_EQ(again.Count(), 2);
  ASSERT_TRUE(again.Remove({firstIds[0]}, &error)) << "removing twice is no failure";
  EXPECT_EQ(HistorySpool(File(), Local()).Count(), 2);
}

TEST_F(HistorySpoolTest, EachHistoryGetsOnlyWhatIsOwedToIt) {
  const HistoryLocation server =
      ParseHistoryLocation("postgresql://vantor@db.lab.example:5433/vantor");
  const HistoryLocation otherDatabase =
      ParseHistoryLocation("postgresql://vantor@db.lab.example:5433/archive");
  HistorySpool local(File(), Local());
  HistorySpool shared(File(), server);
  std::vector<int64_t> ids;
  QString error;
  ASSERT_TRUE(local.Append({ReadingsItem{TestInstrument(), {LiveReading{T0}}}}, ids, &error));
  ASSERT_TRUE(shared.Append({ReadingsItem{TestInstrument(), {LiveReading{T0 + 1}}},
                             ReadingsItem{TestInstrument(), {LiveReading{T0 + 2}}}},
                            ids, &error));
  std::vector<HistorySpool::Row> rows;
  ASSERT_TRUE(local.Load(rows, &error));
  EXPECT_EQ(TimesOf(rows), std::vector<int64_t>{T0});
  ASSERT_TRUE(HistorySpool(File(), server).Load(rows, &error));
  EXPECT_EQ(TimesOf(rows), (std::vector<int64_t>{T0 + 1, T0 + 2}));
  EXPECT_EQ(HistorySpool(File(), otherDatabase).Count(), 0);
  // The password is no part of which history it is.
  EXPECT_EQ(HistorySpool::KeyOf(server),
            HistorySpool::KeyOf(
                ParseHistoryLocation("postgresql://vantor:s3cret@db.lab.example:5433/vantor")));
}

TEST_F(HistorySpoolTest, ASpoolThatCannotBeWrittenSaysSoAndKeepsNothingHalf) {
  // A file where the spool's folder would be.
  QFile blocker(dir.filePath("data"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  HistorySpool spool(File(), Local());
  std::vector<int64_t> ids{42};
  QString error;
  EXPECT_FALSE(spool.Append({ReadingsItem{TestInstrument(), {LiveReading{T0}}}}, ids, &error));
  EXPECT_FALSE(error.isEmpty());
  EXPECT_TRUE(ids.empty());
  EXPECT_FALSE(HistorySpool::Spoolable(ArchiveItem{}));
}

}  // namespace
}  // namespace vantor
