#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "BrokerUrl.h"
#include "NumberText.h"
#include "Printable.h"
#include "StatusPage.h"

namespace vantor {
namespace {

constexpr int64_t Now = 1'765'440'000'000;  // 2025-12-11T08:00:00Z

StationStatus Station() {
  StationStatus station;
  station.Version = QStringLiteral("0.9.1");
  station.HostName = QStringLiteral("lab-pi");
  station.NowMs = Now;
  station.StartedMs = Now - 3'660'000;
  return station;
}

InstrumentStatus Polling(const QString& serial, int port, float rate) {
  InstrumentStatus s;
  s.Now.Instrument = QStringLiteral("7:") + serial;
  s.Now.Port = port;
  s.Now.Up = true;
  s.Now.Reading.DoseRate = rate;
  s.Now.Reading.DoseRateError = 15;
  s.Now.Reading.Dose = 3.25f;
  s.Now.Reading.AccumulationTime = 7200;
  s.Now.ReadingMs = Now - 500;
  s.Serial = serial;
  s.Model = QStringLiteral("Dosimeter type 7");
  s.Firmware = QStringLiteral("v2.14");
  s.Link = QStringLiteral("polling");
  s.LastSeenMs = Now - 7000;
  s.Levels = {0.3, 1.5, 0};
  return s;
}

InstrumentStatus NotAnswering(const QString& serial, int port) {
  InstrumentStatus s;
  s.Now.Instrument = QStringLiteral("7:") + serial;
  s.Now.Port = port;
  s.Serial = serial;
  s.Link = QStringLiteral("not answering");
  s.LastSeenMs = Now - 95'000;
  s.Levels = {0.3, 0, 0};
  return s;
}

std::string Page(const std::vector<InstrumentStatus>& instruments, const StationStatus& station,
                 PageLanguage language = PageLanguage::English) {
  return RenderStatusPage(instruments, station, language).toStdString();
}

// What a reader sees of a page: no style sheet, no tags, no attributes.
std::string Visible(const std::string& page) {
  QString text = QString::fromStdString(page);
  text.remove(
      QRegularExpression("<style>.*</style>", QRegularExpression::DotMatchesEverythingOption));
  text.remove(QRegularExpression("<[^>]*>"));
  return text.toStdString();
}

QJsonObject Json(const std::vector<InstrumentStatus>& instruments, const StationStatus& station) {
  QJsonParseError error;
  const QJsonDocument document =
      QJsonDocument::fromJson(RenderInstrumentsJson(instruments, station), &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
  return document.object();
}

// Pins the point as decimal separator, whatever the machine's locale.
class StatusPage : public ::testing::Test {
 protected:
  void SetUp() override { SetDecimalSeparator('.'); }
  void TearDown() override { SetDecimalSeparator(QChar()); }
};

struct LanguageCase {
  const char* Query;
  const char* Accept;
  PageLanguage Expected;
};

void PrintTo(const LanguageCase& c, std::ostream* os) {
  *os << Printable(std::string(c.Query) + "_" + c.Accept);
}

class Languages : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(Languages, QueryFirstThenTheHeadersPreferenceElseEnglish) {
  EXPECT_EQ(ChoosePageLanguage(QString::fromUtf8(GetParam().Query), GetParam().Accept),
            GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Languages,
    ::testing::Values(LanguageCase{"", "", PageLanguage::English},
                      LanguageCase{"ru", "", PageLanguage::Russian},
                      LanguageCase{"RU", "en", PageLanguage::Russian},
                      LanguageCase{"en", "ru-RU,ru;q=0.9", PageLanguage::English},
                      // An unknown query is no choice: the header decides.
                      LanguageCase{"de", "ru", PageLanguage::Russian},
                      LanguageCase{"", "ru-RU,ru;q=0.9,en-US;q=0.8,en;q=0.7",
                                   PageLanguage::Russian},
                      LanguageCase{"", "en-US,en;q=0.9,ru;q=0.8", PageLanguage::English},
                      LanguageCase{"", "de-DE,de;q=0.9,ru;q=0.5,en;q=0.3", PageLanguage::Russian},
                      LanguageCase{"", "en;q=0.2, ru;q=0.6", PageLanguage::Russian},
                      LanguageCase{"", "ru;q=0, en", PageLanguage::English},
                      LanguageCase{"", "ru;q=0", PageLanguage::English},
                      LanguageCase{"", "en;q=0.5,ru;q=0.5", PageLanguage::English},
                      LanguageCase{"", "fr-FR,*;q=0.5", PageLanguage::English},
                      LanguageCase{"", "RU-ru", PageLanguage::Russian}));

TEST_F(StatusPage, EscapesEverythingThatCameFromTheDeviceOrTheHost) {
  InstrumentStatus hostile = Polling(QStringLiteral("<script>alert(1)</script>"), 3, 0.12f);
  hostile.Firmware = QStringLiteral("\"><img src=x onerror=alert(2)>");
  hostile.Model = QStringLiteral("M&M's");
  InstrumentStatus unnamed = NotAnswering(QString(), 4);
  unnamed.Now.Instrument = QStringLiteral("<b>bold</b>");
  unnamed.Link = QStringLiteral("<i>odd</i>");
  StationStatus station = Station();
  station.HostName = QStringLiteral("</title><script>x()</script>");
  station.Version = QStringLiteral("1<2");

  const std::string page = Page({hostile, unnamed}, station);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_EQ(page.find("<b>bold"), std::string::npos);
  EXPECT_EQ(page.find("<i>"), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(page.find("&quot;&gt;&lt;img src=x onerror=alert(2)&gt;"), std::string::npos);
  EXPECT_NE(page.find("M&amp;M&#39;s"), std::string::npos);
  // Without a serial the card is headed by the instrument's name.
  EXPECT_NE(page.find("<h2 class=\"serial\">&lt;b&gt;bold&lt;/b&gt;</h2>"), std::string::npos);
  EXPECT_NE(page.find("&lt;/title&gt;"), std::string::npos);
  EXPECT_NE(page.find("1&lt;2"), std::string::npos);
}

TEST_F(StatusPage, IsOneSelfContainedDocumentThatRefreshesAndFitsAPhone) {
  const std::string page = Page({Polling(QStringLiteral("SN1"), 3, 0.12f)}, Station());
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
  EXPECT_NE(page.find("<meta http-equiv=\"refresh\" content=\"5\">"), std::string::npos);
  EXPECT_NE(page.find("<meta name=\"viewport\" content=\"width=device-width"), std::string::npos);
  for (const char* fetches : {"<script", "<link", "src=", "url(", "@import", "<img"}) {
    EXPECT_EQ(page.find(fetches), std::string::npos) << fetches;
  }
  // The SVG's namespace is the only absolute URL.
  const QString text = QString::fromStdString(page);
  EXPECT_EQ(text.count(QStringLiteral("http://")) + text.count(QStringLiteral("https://")),
            text.count(QStringLiteral("xmlns=\"http://www.w3.org/2000/svg\"")));
}

TEST_F(StatusPage, ShowsTheReadingAlarmsAndLinkOfEachInstrument) {
  InstrumentStatus raised = Polling(QStringLiteral("SN-1001"), 3, 0.12f);
  raised.Now.Alarms = {true, false, false};
  InstrumentStatus high = Polling(QStringLiteral("SN-1002"), 5, 1234.f);
  const std::string page =
      Page({raised, high, NotAnswering(QStringLiteral("SN-1003"), 0)}, Station());

  EXPECT_NE(page.find("0.12 uSv/h ± 15 %"), std::string::npos);
  EXPECT_NE(page.find("1.23 mSv/h ± 15 %"), std::string::npos);
  EXPECT_NE(page.find("3.25 uSv"), std::string::npos);
  EXPECT_NE(page.find("COM3"), std::string::npos);
  EXPECT_NE(page.find("COM5"), std::string::npos);
  EXPECT_NE(page.find(">device<"), std::string::npos);
  EXPECT_NE(page.find("Threshold 1 · 0.30 uSv/h: <b>raised</b>"), std::string::npos);
  EXPECT_NE(page.find("Threshold 2 · 1.50 uSv/h: <b>clear</b>"), std::string::npos);
  EXPECT_NE(page.find("Threshold 3: <b>not set</b>"), std::string::npos);
  EXPECT_NE(page.find("<span class=\"badge notanswering\">not answering</span>"),
            std::string::npos);
  EXPECT_NE(page.find("7 s ago"), std::string::npos);
  EXPECT_NE(page.find("95 s ago"), std::string::npos);
  const QString local = QDateTime::fromMSecsSinceEpoch(Now - 7000).toString("yyyy-MM-dd HH:mm:ss");
  EXPECT_NE(Visible(page).find(local.toStdString() + " (7 s ago)"), std::string::npos);

  // One card raised, one down, the rest plain.
  const QString text = QString::fromStdString(page);
  EXPECT_EQ(text.count(QStringLiteral("<article class=\"card alarm\">")), 1);
  EXPECT_EQ(text.count(QStringLiteral("<article class=\"card down\">")), 1);
  EXPECT_EQ(text.count(QStringLiteral("<article class=\"card\">")), 1);
}

TEST_F(StatusPage, ADeadInstrumentShowsNothingStale) {
  InstrumentStatus dead = NotAnswering(QStringLiteral("SN-9"), 3);
  dead.Now.Reading.DoseRate = 42.f;  // left over; Up says it is gone
  dead.LastSeenMs = 0;
  const std::string page = Page({dead}, Station());
  EXPECT_EQ(Visible(page).find("42"), std::string::npos);
  EXPECT_NE(page.find("<span class=\"what\">EDR</span> <span class=\"value\">—</span>"),
            std::string::npos);
  EXPECT_NE(page.find("never"), std::string::npos);
}

TEST_F(StatusPage, FluxModesShowTheFluxAndNoAlarm) {
  InstrumentStatus beta = Polling(QStringLiteral("SN-B"), 3, 123.4f);
  beta.Now.Reading.MeasurementMode = 1;
  beta.Now.Alarms = {true, true, false};  // what a tracker could still hold
  const std::string page = Page({beta}, Station());
  EXPECT_NE(
      page.find("<span class=\"what\">Beta</span> <span class=\"value\">123 1/(min*cm2)</span>"),
      std::string::npos);
  EXPECT_EQ(page.find("±"), std::string::npos);
  EXPECT_EQ(page.find("Threshold"), std::string::npos);
  EXPECT_EQ(page.find("card alarm"), std::string::npos);
  EXPECT_NE(page.find("no alarms in this mode"), std::string::npos);
  // The hour's greatest flux keeps its own unit, unscaled.
  beta.LastHour = {{Now - 2000, 1234.0}, {Now - 1000, 99.0}};
  EXPECT_NE(Visible(Page({beta}, Station())).find("max 1234 1/(min*cm2)"), std::string::npos);
  beta.LastHour.clear();

  beta.Now.Reading.MeasurementMode = 2;
  beta.Now.Reading.DoseRate = 4.5f;
  EXPECT_NE(Page({beta}, Station(), PageLanguage::Russian)
                .find("<span class=\"what\">Альфа</span> <span class=\"value\">4.50 1/(мин*см2)"),
            std::string::npos);

  // Modes 3 and 4 are dose-rate modes with alarms.
  beta.Now.Reading.MeasurementMode = 3;
  EXPECT_NE(Page({beta}, Station()).find("card alarm"), std::string::npos);

  const QJsonObject json = Json({Polling(QStringLiteral("SN-B"), 3, 123.4f)}, Station());
  InstrumentStatus flux = Polling(QStringLiteral("SN-B"), 3, 123.4f);
  flux.Now.Reading.MeasurementMode = 1;
  flux.Now.Alarms = {true, false, false};
  const QJsonObject fluxJson = Json({flux}, Station())["instruments"][0].toObject();
  EXPECT_TRUE(fluxJson["dose_rate_usv_h"].isNull());
  EXPECT_TRUE(fluxJson["uncertainty_percent"].isNull());
  EXPECT_EQ(fluxJson["flux_per_min_cm2"].toDouble(), 123.4);
  EXPECT_EQ(fluxJson["measurement_mode"].toInt(), 1);
  EXPECT_FALSE(fluxJson["alarms"][0]["raised"].toBool());
  EXPECT_TRUE(json["instruments"][0]["flux_per_min_cm2"].isNull());
}

TEST_F(StatusPage, RussianPageSaysEverythingInRussian) {
  InstrumentStatus raised = Polling(QStringLiteral("SN-1"), 3, 0.12f);
  raised.Now.Alarms = {true, false, false};
  raised.LastHour = {{Now - 2000, 0.1}, {Now - 1000, 0.12}};
  std::vector<InstrumentStatus> all = {raised, NotAnswering(QStringLiteral("SN-2"), 4)};
  for (const char* link : {"searching", "reading archive", "port gone"}) {
    all.push_back(NotAnswering(QStringLiteral("SN-x"), 5));
    all.back().Link = QString::fromLatin1(link);
    all.back().LastSeenMs = 0;
  }
  all.push_back(NotAnswering(QStringLiteral("SN-y"), 6));  // no readings this hour
  StationStatus station = Station();
  station.MqttConnected = false;
  station.Broker = QStringLiteral("mqtt://broker.lan:1883");
  station.HistoryPending = 3;

  const std::string english = Visible(Page(all, station));
  const std::string page = Page(all, station, PageLanguage::Russian);
  const std::string russian = Visible(page);
  EXPECT_NE(page.find("<html lang=\"ru\">"), std::string::npos);
  EXPECT_NE(russian.find("0.12 мкЗв/ч ± 15 %"), std::string::npos);
  EXPECT_NE(russian.find("3.25 мкЗв"), std::string::npos);
  EXPECT_NE(russian.find("превышен"), std::string::npos);
  EXPECT_NE(russian.find("7 с назад"), std::string::npos);
  EXPECT_NE(russian.find("не отвечает"), std::string::npos);
  // Every English word the English page has is gone from the Russian one,
  // but for names and the language switch.
  for (const char* word : {"Threshold",       "raised",    "clear",         "not set",
                           "Last seen",       "ago",       "Link",          "searching",
                           "reading archive", "port gone", "not answering", "not connected",
                           "pending",         "Version",   "Running",       "No readings",
                           "refreshes",       "Firmware",  "uSv",           "EDR",
                           "Computer",        "max"}) {
    EXPECT_NE(english.find(word), std::string::npos) << word;
    EXPECT_EQ(russian.find(word), std::string::npos) << word;
  }
}

TEST_F(StatusPage, StationHeaderTellsUptimeBrokerAndHistory) {
  StationStatus station = Station();
  std::string page = Page({}, station);
  EXPECT_NE(page.find("1 h 1 min"), std::string::npos);
  EXPECT_NE(page.find("MQTT:</span> not configured"), std::string::npos);
  EXPECT_NE(page.find("not kept"), std::string::npos);
  EXPECT_NE(page.find("No instrument found yet"), std::string::npos);

  station.MqttConnected = true;
  station.Broker = QStringLiteral("mqtts://station@broker.lan:8883");
  station.HistoryPending = 12;
  station.History = QStringLiteral("/var/lib/vantor/history.sqlite");
  station.StartedMs = Now - (2 * 86400 + 5 * 3600 + 59) * 1000;
  page = Page({}, station);
  EXPECT_NE(page.find("2 d 5 h"), std::string::npos);
  EXPECT_NE(page.find("connected to mqtts://station@broker.lan:8883"), std::string::npos);
  EXPECT_NE(page.find("/var/lib/vantor/history.sqlite, 12 pending"), std::string::npos);
}

TEST_F(StatusPage, NoPasswordOfABrokerOrHistoryUrlAppears) {
  QString error;
  const std::optional<MqttUrl> url =
      ParseMqttUrl(QStringLiteral("mqtt://station:s3cr%40tPW@broker.lan"), &error);
  ASSERT_TRUE(url) << error.toStdString();
  StationStatus station = Station();
  station.MqttConnected = true;
  station.Broker = url->Redacted();
  station.History = QStringLiteral("postgresql://vantor:hunter2@db.lan/vantor");
  std::vector<InstrumentStatus> none;
  StationStatus parameter = station;
  parameter.History =
      QStringLiteral("postgresql://db.lan/vantor?sslmode=require&Password=hunter3&user=v");
  EXPECT_EQ(Json(none, parameter)["station"].toObject()["history"].toString(),
            QStringLiteral("postgresql://db.lan/vantor?sslmode=require&Password=***&user=v"));

  for (const QByteArray& out : {RenderStatusPage(none, station, PageLanguage::English),
                                RenderInstrumentsJson(none, station)}) {
    EXPECT_FALSE(out.contains("s3cr")) << out.toStdString();
    EXPECT_FALSE(out.contains("hunter2")) << out.toStdString();
    EXPECT_TRUE(out.contains("station:***@broker.lan:1883"));
    EXPECT_TRUE(out.contains("vantor:***@db.lan/vantor"));
  }
  // A caller that forgot to redact gets the same.
  station.Broker = QStringLiteral("mqtt://station:pa@ss:w0rd@broker.lan:1883");
  const QByteArray json = RenderInstrumentsJson(none, station);
  EXPECT_FALSE(json.contains("w0rd")) << json.toStdString();
  EXPECT_EQ(Json(none, station)["station"].toObject()["broker"].toString(),
            QStringLiteral("mqtt://station:***@broker.lan:1883"));
}

TEST_F(StatusPage, JsonRoundTripsWithTheRightValues) {
  InstrumentStatus raised = Polling(QStringLiteral("SN-1001"), 3, 0.12f);
  raised.Now.Alarms = {true, false, false};
  raised.LastHour = {{Now - 2000, 0.11f}, {Now - 1000, 0.12f}, {Now - 500, 0.5}};
  InstrumentStatus dead = NotAnswering(QStringLiteral("SN-1002"), 4);
  dead.Now.Instrument.clear();
  dead.LastSeenMs = 0;
  StationStatus station = Station();
  station.HistoryPending = 4;

  const QJsonObject root = Json({raised, dead}, station);
  const QJsonObject s = root["station"].toObject();
  EXPECT_EQ(s["time"].toString(), QStringLiteral("2025-12-11T08:00:00Z"));
  EXPECT_EQ(s["started"].toString(), QStringLiteral("2025-12-11T06:59:00Z"));
  EXPECT_EQ(s["uptime_s"].toInteger(), 3660);
  EXPECT_TRUE(s["mqtt_connected"].isNull());
  EXPECT_TRUE(s["broker"].isNull());
  EXPECT_TRUE(s["history"].isNull());
  EXPECT_EQ(s["history_pending"].toInteger(), 4);

  const QJsonArray instruments = root["instruments"].toArray();
  ASSERT_EQ(instruments.size(), 2);
  const QJsonObject a = instruments[0].toObject();
  EXPECT_EQ(a["serial"].toString(), QStringLiteral("SN-1001"));
  EXPECT_EQ(a["port"].toString(), QStringLiteral("COM3"));
  EXPECT_TRUE(a["up"].toBool());
  EXPECT_EQ(a["last_seen"].toString(), QStringLiteral("2025-12-11T07:59:53Z"));
  EXPECT_EQ(a["dose_rate_usv_h"].toDouble(), 0.12);  // the float's decimal, not its binary tail
  EXPECT_EQ(a["dose_usv"].toDouble(), 3.25);
  const QJsonArray alarms = a["alarms"].toArray();
  ASSERT_EQ(alarms.size(), 3);
  EXPECT_EQ(alarms[0]["level_usv_h"].toDouble(), 0.3);
  EXPECT_TRUE(alarms[0]["raised"].toBool());
  EXPECT_EQ(alarms[1]["level_usv_h"].toDouble(), 1.5);
  EXPECT_FALSE(alarms[1]["raised"].toBool());
  EXPECT_EQ(alarms[2]["threshold"].toInt(), 3);
  EXPECT_TRUE(alarms[2]["level_usv_h"].isNull());
  const QJsonArray hour = a["last_hour"].toArray();
  ASSERT_EQ(hour.size(), 3);
  EXPECT_EQ(hour[0][0].toInteger(), Now - 2000);
  EXPECT_EQ(hour[0][1].toDouble(), 0.11);
  EXPECT_EQ(hour[2][1].toDouble(), 0.5);

  const QJsonObject b = instruments[1].toObject();
  EXPECT_TRUE(b["instrument"].isNull());
  EXPECT_FALSE(b["up"].toBool());
  EXPECT_EQ(b["port"].toString(), QStringLiteral("COM4"));
  for (const char* unknown : {"last_seen", "model", "firmware", "dose_rate_usv_h",
                              "uncertainty_percent", "dose_usv", "accumulation_s"}) {
    EXPECT_TRUE(b[unknown].isNull()) << unknown;
  }
  EXPECT_EQ(b["last_hour"].toArray().size(), 0);

  // A station that does not know when it started says so.
  station.StartedMs = 0;
  const QJsonObject unknown = Json({}, station)["station"].toObject();
  EXPECT_TRUE(unknown["started"].isNull());
  EXPECT_TRUE(unknown["uptime_s"].isNull());
}

// The pieces of a sparkline's path: each a list of (x, y).
std::vector<std::vector<std::pair<double, double>>> Pieces(const QString& svg) {
  const QRegularExpressionMatch d = QRegularExpression(" d=\"([^\"]*)\"").match(svg);
  EXPECT_TRUE(d.hasMatch()) << svg.toStdString();
  std::vector<std::vector<std::pair<double, double>>> pieces;
  const QRegularExpression step("([ML])([-0-9.]+),([-0-9.]+)");
  for (auto it = step.globalMatch(d.captured(1)); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    if (m.captured(1) == QLatin1String("M")) {
      pieces.emplace_back();
    }
    EXPECT_FALSE(pieces.empty());
    if (!pieces.empty()) {
      pieces.back().emplace_back(m.captured(2).toDouble(), m.captured(3).toDouble());
    }
  }
  return pieces;
}

TEST(Sparkline, BreaksWhereReadingsAreMissing) {
  std::vector<std::pair<int64_t, double>> points;
  for (int s = 0; s < 5; ++s) {
    points.emplace_back(Now - 3'600'000 + s * 1000, 1.0);
  }
  for (int s = 0; s < 3; ++s) {
    points.emplace_back(Now - 1'800'000 + s * 1000, 2.0);  // after a half hour gap
  }
  points.emplace_back(Now - 1'800'000 + 2000 + SparklineGapMs, 1.5);  // just close enough
  points.emplace_back(Now - 60'000, 0.5);                             // alone
  const auto pieces = Pieces(SparklineSvg(points, Now - 3'600'000, Now));
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[2].size(), 1u);
  EXPECT_DOUBLE_EQ(pieces[0].front().first, 0);
  EXPECT_NEAR(pieces[0].back().first, 300.0 * 4 / 3600, 0.05);
  EXPECT_DOUBLE_EQ(pieces[1].front().first, 150);  // half way across 300
  EXPECT_NEAR(pieces[1].back().first, 150 + 300.0 * 7 / 3600, 0.05);
  EXPECT_DOUBLE_EQ(pieces[1].back().second, 2 + 44 * 0.25);  // the 1.5 closes it
  // Scaled from 0 to the greatest: 2.0 at the top, 1.0 half way, 0.5 a quarter up.
  EXPECT_DOUBLE_EQ(pieces[1].front().second, 2);
  EXPECT_DOUBLE_EQ(pieces[0].front().second, 24);
  EXPECT_DOUBLE_EQ(pieces[2].front().second, 35);
  EXPECT_TRUE(SparklineSvg(points, Now - 3'600'000, Now).contains(QStringLiteral("h0.1")))
      << "a lone reading is drawn as a dot";
}

TEST(Sparkline, AFullHourStaysSmallAndKeepsItsSpikes) {
  std::vector<std::pair<int64_t, double>> points;
  for (int s = 0; s < 3600; ++s) {
    points.emplace_back(Now - 3'600'000 + s * 1000, s == 1234 ? 4.0 : 0.1 + 0.01 * (s % 7));
  }
  points[2345].second = -0.5;
  const QString svg = SparklineSvg(points, Now - 3'600'000, Now);
  const auto pieces = Pieces(svg);
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_LE(pieces[0].size(), 4u * 301);
  EXPECT_LT(svg.size(), 20'000);
  double top = 1e9;
  double bottom = -1e9;
  for (const auto& point : pieces[0]) {
    top = std::min(top, point.second);
    bottom = std::max(bottom, point.second);
  }
  EXPECT_DOUBLE_EQ(top, 2);      // the spike
  EXPECT_DOUBLE_EQ(bottom, 46);  // the dip
  // In time order, from the first reading to the last.
  EXPECT_DOUBLE_EQ(pieces[0].front().first, 0);
  EXPECT_NEAR(pieces[0].back().first, 300.0 * 3599 / 3600, 0.05);
  for (size_t k = 1; k < pieces[0].size(); ++k) {
    EXPECT_LE(pieces[0][k - 1].first, pieces[0][k].first);
  }
}

TEST(Sparkline, ConstantReadingsDrawAFlatLine) {
  for (const double value : {0.0, 0.15}) {
    std::vector<std::pair<int64_t, double>> points;
    for (int s = 0; s < 30; ++s) {
      points.emplace_back(Now - 30'000 + s * 1000, value);
    }
    const auto pieces = Pieces(SparklineSvg(points, Now - 3'600'000, Now));
    ASSERT_EQ(pieces.size(), 1u);
    ASSERT_GE(pieces[0].size(), 2u);
    for (const auto& point : pieces[0]) {
      EXPECT_DOUBLE_EQ(point.second, pieces[0].front().second);
      EXPECT_GE(point.second, 0);
      EXPECT_LE(point.second, 48);
    }
  }
}

TEST(Sparkline, NegativeReadingsScaleFromTheLeast) {
  const auto pieces =
      Pieces(SparklineSvg({{Now - 2000, -1.0}, {Now - 1000, 3.0}}, Now - 3'600'000, Now));
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_DOUBLE_EQ(pieces[0][0].second, 46);
  EXPECT_DOUBLE_EQ(pieces[0][1].second, 2);
}

TEST_F(StatusPage, AnEmptyHourIsOnlyANote) {
  EXPECT_TRUE(SparklineSvg({}, Now - 3'600'000, Now).isEmpty());
  // Readings outside the hour, or not numbers, are no readings.
  EXPECT_TRUE(
      SparklineSvg({{Now - 3'700'000, 1.0}, {Now - 1000, std::nan("")}}, Now - 3'600'000, Now)
          .isEmpty());
  InstrumentStatus empty = Polling(QStringLiteral("SN-E"), 3, 0.1f);
  empty.LastHour = {{Now - 3'700'000, 1.0}};
  const std::string page = Page({empty}, Station());
  EXPECT_EQ(page.find("<svg"), std::string::npos);
  EXPECT_NE(page.find("No readings in the last hour"), std::string::npos);

  empty.LastHour.emplace_back(Now - 1000, 0.2);
  EXPECT_EQ(QString::fromStdString(Page({empty}, Station())).count(QStringLiteral("<svg")), 1);
}

}  // namespace
}  // namespace vantor
