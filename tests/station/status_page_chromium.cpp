// The status page as a real browser draws it: headless Chromium takes a
// screenshot at a phone's and a desktop's width and dumps the DOM it built.
// Skipped where Chromium is not installed. With VANTOR_STATUS_PAGE_SHOTS set
// to a folder, the screenshots are copied there (docs/ keeps them).
#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <cmath>

#include "BrokerUrl.h"
#include "NumberText.h"
#include "StatusPage.h"

namespace vantor {
namespace {

constexpr int64_t Now = 1'765'440'000'000;

// A last hour of readings near `base`, rising to `peak` over the last
// `riseMinutes`, with the readings of [gapFrom, gapTo) minutes ago missing.
std::vector<std::pair<int64_t, double>> Hour(double base, double peak, int riseMinutes, int gapFrom,
                                             int gapTo, int64_t endMs) {
  std::vector<std::pair<int64_t, double>> points;
  uint32_t noise = 12345;
  for (int64_t ms = Now - 3'600'000; ms <= endMs; ms += 1000) {
    const double minutesAgo = static_cast<double>(Now - ms) / 60'000;
    if (minutesAgo < gapFrom && minutesAgo >= gapTo) {
      continue;
    }
    noise = noise * 1103515245u + 12345u;
    const double jitter = (static_cast<double>(noise >> 16 & 0x7FFF) / 0x7FFF - 0.5) * 0.03;
    double value = base + jitter;
    if (minutesAgo < riseMinutes) {
      value += (peak - base) * (1 - minutesAgo / riseMinutes);
    }
    points.emplace_back(ms, std::round(value * 1000) / 1000);
  }
  return points;
}

std::vector<InstrumentStatus> TwoInstruments() {
  InstrumentStatus raised;
  raised.Now.Instrument = QStringLiteral("7:SN-1001");
  raised.Now.Port = 3;
  raised.Now.Up = true;
  raised.Now.Reading.DoseRate = 0.42f;
  raised.Now.Reading.DoseRateError = 15;
  raised.Now.Reading.Dose = 3.25f;
  raised.Now.Reading.AccumulationTime = 7200;
  raised.Now.ReadingMs = Now - 400;
  raised.Now.Alarms = {true, false, false};
  raised.Serial = QStringLiteral("SN-1001");
  raised.Model = QStringLiteral("Dosimeter type 7");
  raised.Firmware = QStringLiteral("v2.14");
  raised.Link = QStringLiteral("polling");
  raised.LastSeenMs = Now - 1000;
  raised.Levels = {0.3, 1.5, 0};
  raised.LastHour = Hour(0.12, 0.42, 12, 40, 37, Now);

  InstrumentStatus silent;
  silent.Now.Instrument = QStringLiteral("7:SN-1002");
  silent.Now.Port = 4;
  silent.Serial = QStringLiteral("SN-1002");
  silent.Model = QStringLiteral("Dosimeter type 7");
  silent.Firmware = QStringLiteral("v2.11");
  silent.Link = QStringLiteral("not answering");
  silent.LastSeenMs = Now - 95'000;
  silent.Levels = {0.3, 0, 0};
  silent.LastHour = Hour(0.10, 0.10, 0, 0, 0, Now - 95'000);
  return {raised, silent};
}

StationStatus Station() {
  StationStatus station;
  station.Version = QStringLiteral("0.9.1");
  station.HostName = QStringLiteral("lab-pi");
  station.NowMs = Now;
  station.StartedMs = Now - (3 * 3600 + 25 * 60) * 1000;
  QString error;
  station.MqttConnected = true;
  station.Broker =
      ParseMqttUrl(QStringLiteral("mqtt://station:secret@broker.lan"), &error)->Redacted();
  station.History = QStringLiteral("/var/lib/vantor/history.sqlite");
  station.HistoryPending = 0;
  return station;
}

class ChromiumPage : public ::testing::Test {
 protected:
  void SetUp() override {
    chromium_ = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (chromium_.isEmpty()) {
      GTEST_SKIP() << "chromium is not installed";
    }
    ASSERT_TRUE(dir_.isValid());
    SetDecimalSeparator('.');
  }
  void TearDown() override { SetDecimalSeparator(QChar()); }

  // Chromium with a home and profile of its own in the temporary folder;
  // its standard output.
  QByteArray Run(const QString& name, const QStringList& arguments) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString home = dir_.filePath(name + QStringLiteral("-home"));
    QDir().mkpath(home);
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    process.setProcessEnvironment(env);
    process.setProgram(chromium_);
    process.setArguments(QStringList{QStringLiteral("--headless"), QStringLiteral("--no-sandbox"),
                                     QStringLiteral("--disable-gpu"),
                                     QStringLiteral("--no-first-run"),
                                     QStringLiteral("--user-data-dir=") +
                                         dir_.filePath(name + QStringLiteral("-profile"))} +
                         arguments);
    process.start();
    EXPECT_TRUE(process.waitForStarted(30'000));
    EXPECT_TRUE(process.waitForFinished(180'000)) << name.toStdString();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
  }

  QString WritePage(PageLanguage language) {
    const QString path = dir_.filePath(QStringLiteral("status.html"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(RenderStatusPage(TwoInstruments(), Station(), language));
    return QUrl::fromLocalFile(path).toString();
  }

  QImage Screenshot(const QString& url, const QString& name, int width, int height) {
    const QString png = dir_.filePath(name + QStringLiteral(".png"));
    Run(name, {QStringLiteral("--hide-scrollbars"),
               QStringLiteral("--window-size=%1,%2").arg(width).arg(height),
               QStringLiteral("--screenshot=") + png, url});
    QFile file(png);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << png.toStdString();
    EXPECT_TRUE(file.read(8).startsWith("\x89PNG\r\n\x1a\n"));
    const QImage image(png);
    const QString keep = qEnvironmentVariable("VANTOR_STATUS_PAGE_SHOTS");
    if (!keep.isEmpty()) {
      const QString target = QDir(keep).filePath(name + QStringLiteral(".png"));
      QFile::remove(target);
      EXPECT_TRUE(QFile::copy(png, target)) << target.toStdString();
    }
    return image;
  }

  QString chromium_;
  QTemporaryDir dir_;
};

// How many pixels are of the colour, and the leftmost and rightmost column
// they are in.
struct Spread {
  int Count = 0;
  int Left = -1;
  int Right = -1;
};

Spread Find(const QImage& image, QRgb colour) {
  Spread spread;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if ((image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) {
        ++spread.Count;
        spread.Left = spread.Left < 0 ? x : std::min(spread.Left, x);
        spread.Right = std::max(spread.Right, x);
      }
    }
  }
  return spread;
}

// The raised card's border (--bad of the light scheme).
constexpr QRgb AlarmRed = 0xB42318;

TEST_F(ChromiumPage, DrawsBothInstrumentsAtAPhonesAndADesktopsWidth) {
  const QString url = WritePage(PageLanguage::English);

  const QImage phone = Screenshot(url, QStringLiteral("station-status-phone"), 390, 844);
  ASSERT_FALSE(phone.isNull());
  EXPECT_EQ(phone.size(), QSize(390, 844));
  // The raised card is drawn, and within the phone's width: cards stack
  // rather than run off the screen.
  const Spread phoneAlarm = Find(phone, AlarmRed);
  EXPECT_GT(phoneAlarm.Count, 500);
  EXPECT_LE(phoneAlarm.Left, 20);
  EXPECT_GE(phoneAlarm.Right, 390 - 20);

  const QImage desktop = Screenshot(url, QStringLiteral("station-status"), 1280, 800);
  ASSERT_FALSE(desktop.isNull());
  EXPECT_EQ(desktop.size(), QSize(1280, 800));
  // Side by side on a desktop: the raised card takes a part of the width only.
  const Spread desktopAlarm = Find(desktop, AlarmRed);
  EXPECT_GT(desktopAlarm.Count, 500);
  EXPECT_LT(desktopAlarm.Right, 1280 * 2 / 3);

  const QByteArray dom = Run(QStringLiteral("dom"), {QStringLiteral("--dump-dom"), url});
  EXPECT_TRUE(dom.contains("SN-1001")) << dom.left(2000).toStdString();
  EXPECT_TRUE(dom.contains("SN-1002"));
  EXPECT_TRUE(dom.contains("<article class=\"card alarm\">"));
  EXPECT_TRUE(dom.contains("<article class=\"card down\">"));
  EXPECT_TRUE(dom.contains("not answering"));
  EXPECT_EQ(dom.count("<svg"), 2);
  EXPECT_FALSE(dom.contains("secret"));
}

TEST_F(ChromiumPage, TheRussianPageIsReadAsUtf8) {
  const QByteArray dom = Run(QStringLiteral("dom-ru"),
                             {QStringLiteral("--dump-dom"), WritePage(PageLanguage::Russian)});
  EXPECT_TRUE(dom.contains("<html lang=\"ru\">"));
  EXPECT_TRUE(dom.contains("0.42 мкЗв/ч ± 15 %")) << dom.left(4000).toStdString();
  EXPECT_TRUE(dom.contains("не отвечает"));
  EXPECT_TRUE(dom.contains("SN-1001"));
}

}  // namespace
}  // namespace vantor
