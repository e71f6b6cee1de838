// The "Данные" menu of the real main window: its captions, the exports
// through their dialog, the history's folder, and what the user is told
// when the history cannot be used.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstring>

#include <QAction>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QUrl>
#include <memory>

#include "AppTestSupport.h"
#include "Csv.h"
#include "DataMenu.h"
#include "DiagnosticLog.h"
#include "DiagnosticReport.h"
#include "Eventually.h"
#include "FileFaults.h"
#include "HistoryService.h"
#include "NoticeLine.h"
#include "PageFixture.h"
#include "ProgramWindows.h"
#include "TempConfigHome.h"

using namespace vantor;
using vantor::test::ErrorBoxCatcher;
using vantor::test::ReadBytes;
using vantor::test::WorkDir;
using vantor::test::WriteBytes;

namespace {

constexpr int64_t Now = 1700000000;  // 14 November 2023 22:13:20 UTC

InstrumentIdentity Instrument(uint8_t serial) {
  InstrumentIdentity instrument;
  instrument.DeviceType = 7;
  instrument.DeviceData[0] = serial;
  instrument.Firmware = QStringLiteral("ДКС v1.%1").arg(serial);
  return instrument;
}

ArchiveBytes Record(float value) {
  ArchiveRecordValue record;
  record.Value = value;
  record.Date = {0x19, 0x29, 0x80 | 5, 0xC0};  // 1 November 2025 09:05:00
  return BytesOf(record);
}

class DataMenuTest : public ::testing::Test {
 protected:
  // The program's windows with the history configured in vantor.conf.
  void Start(const QString& url) {
    QDir().mkpath(home_.Path() + "/vantor");
    WriteBytes(home_.Path() + "/vantor/vantor.conf", "[History]\nUrl=" + url.toUtf8() + "\n");
    windows_ = std::make_unique<ProgramWindows>(&clock_);
    form_ = windows_->Form1.get();
    menu_ = form_->Data();
    menu_->AskPath = [this](const QString& suggested) {
      suggested_ = suggested;
      return target_;
    };
    menu_->RunDialog = [this](HistoryExportDialog& dialog) {
      ++dialogs_;
      return onDialog_ ? onDialog_(dialog) : false;
    };
    menu_->OpenFolder = [this](const QUrl& folder) {
      opened_ << folder;
      return openWorks_;
    };
    menu_->ShowInformation = [this](const QString& message) { informed_ << message; };
  }

  HistoryService& History() { return *form_->GetSession().History; }
  // Writes into the window's history through a store of the test's own.
  std::unique_ptr<HistoryStore> Store() {
    return std::make_unique<HistoryStore>(History().Location());
  }
  QAction* Item(const char* name) { return form_->menuBar()->findChild<QAction*>(name); }
  // Triggers a menu item and lets an export it starts run to its end.
  void Trigger(const char* name) {
    Item(name)->trigger();
    Settle();
  }
  void Settle() {
    ASSERT_TRUE(test::Eventually([this] { return !menu_->Exporting(); }));
    ASSERT_TRUE(History().WaitIdle(20000));
    QCoreApplication::processEvents();
  }
  QString Notice() const { return form_->Notices()->Showing() ? form_->Notices()->Text() : ""; }

  QList<QStringList> Exported() { return ParseCsv(QString::fromUtf8(ReadBytes(target_))); }

  static bool Accept(HistoryExportDialog& dialog) {
    dialog.Buttons()->button(QDialogButtonBox::Ok)->click();
    return dialog.result() == QDialog::Accepted;
  }

  FixedClock clock_{Now};
  WorkDir dir_;
  TempConfigHome home_;
  ErrorBoxCatcher errors_;
  std::unique_ptr<ProgramWindows> windows_;
  TForm1* form_ = nullptr;
  DataMenu* menu_ = nullptr;
  QString target_ = dir_.File("out.csv");
  QString suggested_;
  int dialogs_ = 0;
  std::function<bool(HistoryExportDialog&)> onDialog_;
  QList<QUrl> opened_;
  bool openWorks_ = true;
  QStringList informed_;
};

TEST_F(DataMenuTest, TheMenuFollowsTheOtherThreeAndTheLanguage) {
  Start(dir_.File("history.sqlite"));
  const auto captions = [this] {
    QStringList texts;
    for (QAction* action : form_->menuBar()->actions()) {
      texts << action->text().remove('&');  // the mark of the Alt letter
    }
    for (QAction* action : menu_->Menu()->actions()) {
      texts << action->text().remove('&');
    }
    return texts;
  };
  EXPECT_EQ(captions(),
            (QStringList{"Связь", "Вид", "Справка", "Данные", "Приборы…", "Экспорт архива…",
                         "Экспорт измерений…", "Открыть папку истории"}));
  Item("English1")->trigger();
  EXPECT_EQ(captions(),
            (QStringList{"Connection", "View ", "Help ", "Data", "Instruments…", "Export archive…",
                         "Export readings…", "Open saved data folder"}));
  Item("N4")->trigger();
  EXPECT_EQ(captions()[3], "Данные");
}

TEST_F(DataMenuTest, ReadingsOfTheChosenRangeAndInstrumentGoToTheChosenFile) {
  const QString file = dir_.File("history.sqlite");
  Start(file);
  EXPECT_EQ(History().Location().Path, file) << "the window's history is the configured one";
  // One reading every ten minutes over the last 30 hours, its value the
  // minutes before now; the other instrument read within the same hour.
  std::vector<LiveReading> readings;
  for (int minutes = 1800; minutes >= 0; minutes -= 10) {
    LiveReading reading;
    reading.AtMs = (Now - minutes * 60) * 1000;
    reading.DoseRate = static_cast<float>(minutes);
    readings.push_back(reading);
  }
  ASSERT_TRUE(Store()->AddReadings(Instrument(1), readings).Ok);
  ASSERT_TRUE(Store()->AddReadings(Instrument(2), {readings[170]}).Ok);

  onDialog_ = [](HistoryExportDialog& dialog) {
    EXPECT_EQ(dialog.windowTitle(), "Экспорт измерений");
    // The last 24 hours by default, every instrument.
    EXPECT_EQ(dialog.From()->dateTime().toSecsSinceEpoch(), Now - 86400);
    EXPECT_EQ(dialog.To()->dateTime().toSecsSinceEpoch(), Now);
    EXPECT_FALSE(dialog.InstrumentChoice()->isHidden());
    EXPECT_EQ(dialog.InstrumentChoice()->count(), 3);
    EXPECT_EQ(dialog.InstrumentChoice()->currentText(), "Все приборы");
    // A reversed range cannot be exported.
    QPushButton* ok = dialog.Buttons()->button(QDialogButtonBox::Ok);
    EXPECT_EQ(ok->text(), "Экспортировать");
    dialog.From()->setDateTime(QDateTime::fromSecsSinceEpoch(Now - 3600));
    dialog.To()->setDateTime(QDateTime::fromSecsSinceEpoch(Now - 7200));
    EXPECT_FALSE(ok->isEnabled());
    // Two hours to one hour ago, both ends included, the first instrument.
    dialog.From()->setDateTime(QDateTime::fromSecsSinceEpoch(Now - 7200));
    dialog.To()->setDateTime(QDateTime::fromSecsSinceEpoch(Now - 3600));
    EXPECT_TRUE(ok->isEnabled());
    dialog.InstrumentChoice()->setCurrentIndex(1);
    return Accept(dialog);
  };
  Trigger("ExportReadingsItem");
  EXPECT_EQ(dialogs_, 1);
  EXPECT_EQ(suggested_, dir_.File("vantor-readings-20231114.csv"));
  const QList<QStringList> rows = Exported();
  ASSERT_EQ(rows.size(), 8);
  EXPECT_EQ(rows[0][3], "dose rate");
  QStringList values;
  for (qsizetype i = 1; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i][1], "ДКС v1.1");
    values << rows[i][3];
  }
  EXPECT_EQ(values, (QStringList{"120", "110", "100", "90", "80", "70", "60"}));
  EXPECT_EQ(form_->PanelText(0), "Записано строк: 7");
  EXPECT_TRUE(errors_.Messages.isEmpty());

  // Cancelled in the dialog or at the file: nothing is written.
  QFile::remove(target_);
  onDialog_ = nullptr;
  Trigger("ExportReadingsItem");
  target_.clear();
  onDialog_ = Accept;
  Trigger("ExportReadingsItem");
  EXPECT_FALSE(QFile::exists(dir_.File("out.csv")));
  EXPECT_TRUE(errors_.Messages.isEmpty());
}

TEST_F(DataMenuTest, TheArchiveGoesWholeAndTheInstrumentIsAskedOnlyAmongSeveral) {
  Start(dir_.File("history.sqlite"));
  const ArchiveBytes separator{};
  ASSERT_TRUE(
      Store()
          ->StoreArchiveRead(Instrument(1), 3, {Record(0.11f), separator, Record(0.12f)}, true)
          .Ok);
  onDialog_ = Accept;
  Trigger("ExportArchiveItem");
  EXPECT_EQ(dialogs_, 0) << "one instrument, no range: nothing to ask";
  EXPECT_EQ(suggested_, dir_.File("vantor-archive-20231114.csv"));
  QList<QStringList> rows = Exported();
  ASSERT_EQ(rows.size(), 3);
  EXPECT_EQ(rows[1][5], "0.11");
  EXPECT_EQ(rows[2][5], "0.12");
  EXPECT_NE(rows[1][2], rows[2][2]) << "the separator splits the runs";

  ASSERT_TRUE(Store()->StoreArchiveRead(Instrument(2), 1, {Record(0.5f)}, true).Ok);
  onDialog_ = [](HistoryExportDialog& dialog) {
    EXPECT_EQ(dialog.windowTitle(), "Экспорт архива");
    EXPECT_TRUE(dialog.From()->isHidden());
    EXPECT_TRUE(dialog.To()->isHidden());
    dialog.InstrumentChoice()->setCurrentIndex(2);
    return Accept(dialog);
  };
  Trigger("ExportArchiveItem");
  EXPECT_EQ(dialogs_, 1);
  rows = Exported();
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[1][1], "ДКС v1.2");
  EXPECT_EQ(rows[1][5], "0.5");
}

InstrumentIdentity WithSerial(const char* serial) {
  InstrumentIdentity instrument;
  instrument.DeviceType = 2;
  std::copy(serial, serial + std::strlen(serial), instrument.DeviceData.begin());
  instrument.DeviceData[12] = 26;  // made in 2026: data after the serial's end
  instrument.Firmware = QStringLiteral("VNT-2 v1.07");
  return instrument;
}

TEST(InstrumentNames, FilesAndListsNameAnInstrumentByItsSerialAndByItsDataOnlyWithoutOne) {
  const InstrumentIdentity serial = WithSerial("SN004711");
  EXPECT_EQ(InstrumentFilePart(serial), "SN004711");
  EXPECT_EQ(InstrumentText(serial), "VNT-2 v1.07 (SN004711)");
  EXPECT_EQ(ExportFileStem(HistoryExportKind::Archive, serial), "vantor-archive-SN004711");
  EXPECT_EQ(ExportFileStem(HistoryExportKind::Readings, serial), "vantor-readings-SN004711");
  EXPECT_EQ(ExportFileStem(HistoryExportKind::Events, serial), "vantor-events-SN004711");
  EXPECT_EQ(DatedCsvName(ExportFileStem(HistoryExportKind::Archive, serial), {2026, 12, 10}),
            "vantor-archive-SN004711-20261210.csv");
  // Every instrument at once names none.
  EXPECT_EQ(ExportFileStem(HistoryExportKind::Archive, std::nullopt), "vantor-archive");

  // Binary data is no serial: the hex stays, and a file names no instrument
  // it cannot name shortly.
  const InstrumentIdentity binary = Instrument(1);
  EXPECT_EQ(InstrumentFilePart(binary), "7-0100000000000000000000000000000000000000");
  EXPECT_EQ(InstrumentText(binary), "ДКС v1.1 (7:0100000000000000000000000000000000000000)");
  EXPECT_EQ(ExportFileStem(HistoryExportKind::Readings, binary), "vantor-readings");
  // A letter that happens to begin binary data is no serial either.
  InstrumentIdentity letter = binary;
  letter.DeviceData = {'A', 0x8F, 0x01};
  EXPECT_EQ(InstrumentFilePart(letter), "7-418f010000000000000000000000000000000000");
}

TEST_F(DataMenuTest, AnExportOfOneInstrumentSuggestsAFileNamedByItsSerial) {
  Start(dir_.File("history.sqlite"));
  ASSERT_TRUE(Store()->StoreArchiveRead(WithSerial("SN004711"), 1, {Record(0.11f)}, true).Ok);
  onDialog_ = Accept;
  Trigger("ExportArchiveItem");
  EXPECT_EQ(suggested_, dir_.File("vantor-archive-SN004711-20231114.csv"));
  ASSERT_EQ(Exported().size(), 2);

  // Among several, the one chosen names the file; all of them name none.
  ASSERT_TRUE(Store()->StoreArchiveRead(WithSerial("SN004719"), 1, {Record(0.5f)}, true).Ok);
  QStringList offered;
  onDialog_ = [&offered](HistoryExportDialog& dialog) {
    for (int i = 0; i < dialog.InstrumentChoice()->count(); ++i) {
      offered << dialog.InstrumentChoice()->itemText(i);
    }
    dialog.InstrumentChoice()->setCurrentIndex(2);
    return Accept(dialog);
  };
  Trigger("ExportArchiveItem");
  EXPECT_EQ(offered,
            (QStringList{"Все приборы", "VNT-2 v1.07 (SN004711)", "VNT-2 v1.07 (SN004719)"}));
  EXPECT_EQ(suggested_, dir_.File("vantor-archive-SN004719-20231114.csv"));
  const QList<QStringList> rows = Exported();
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[1][5], "0.5");
  onDialog_ = [](HistoryExportDialog& dialog) { return Accept(dialog); };
  Trigger("ExportArchiveItem");
  EXPECT_EQ(suggested_, dir_.File("vantor-archive-20231114.csv"));
  EXPECT_TRUE(errors_.Messages.isEmpty());
}

TEST_F(DataMenuTest, AFailedExportLeavesTheOldFileAndTheNoticeLineSaysWhereAndWhy) {
  Start(dir_.File("history.sqlite"));
  ASSERT_TRUE(QDir(dir_.Path()).mkdir("out"));
  target_ = dir_.File("out/readings.csv");
  WriteBytes(target_, "old\r\n");
  vantor::test::WriteProtected guard(dir_.File("out"));
  if (!guard.Protected()) {
    GTEST_SKIP() << guard.Why().toStdString();
  }
  onDialog_ = Accept;
  form_->SetPanelText(0, "");
  Trigger("ExportReadingsItem");
  EXPECT_EQ(ReadBytes(target_), "old\r\n");
  EXPECT_TRUE(errors_.Messages.isEmpty()) << "no box waits for a click";
  const QString prefix = "Не удалось экспортировать в " + QDir::toNativeSeparators(target_) + ": ";
  EXPECT_TRUE(Notice().startsWith(prefix)) << Notice().toStdString();
  EXPECT_GT(Notice().size(), prefix.size()) << "and why";
  EXPECT_EQ(form_->PanelText(0), "");
}

TEST_F(DataMenuTest, TheFolderOfAFileIsOpenedAndASharedDatabaseIsNamed) {
  Start(dir_.File("not yet/history.sqlite"));
  Item("OpenHistoryFolderItem")->trigger();
  ASSERT_EQ(opened_, QList<QUrl>{QUrl::fromLocalFile(dir_.File("not yet"))});
  EXPECT_TRUE(QDir(dir_.File("not yet")).exists());
  openWorks_ = false;
  Item("OpenHistoryFolderItem")->trigger();
  EXPECT_EQ(errors_.Messages, QStringList{"Не удалось открыть папку " +
                                          QDir::toNativeSeparators(dir_.File("not yet"))});
  errors_.Messages.clear();
  EXPECT_TRUE(informed_.isEmpty());

  windows_.reset();
  Start("postgresql://vantor:secret@db.lab.example/vantor");
  Item("English1")->trigger();
  Item("OpenHistoryFolderItem")->trigger();
  EXPECT_EQ(informed_, QStringList{"The data is saved in a shared PostgreSQL database: "
                                   "postgresql://vantor@db.lab.example/vantor"});
  EXPECT_EQ(opened_.size(), 2);

  windows_.reset();
  Start("mysql://db/vantor");
  Item("OpenHistoryFolderItem")->trigger();
  ASSERT_EQ(errors_.Messages.size(), 1);
  EXPECT_EQ(errors_.Messages[0],
            "Не удаётся разобрать адрес истории в строке 2 файла " +
                QDir::toNativeSeparators(home_.Path() + "/vantor/vantor.conf") +
                " (neither a file nor a postgresql:// URL). История измерений не ведётся, пока "
                "адрес не исправлен.");
}

TEST_F(DataMenuTest, AHistoryThatCannotBeOpenedIsNoticedOnceWithoutABoxUntilItIsBack) {
  // A file stands where the history's folder should be.
  WriteBytes(dir_.File("blocker"), "x");
  const QString file = dir_.File("blocker/history.sqlite");
  Start(file);
  Session& session = form_->GetSession();
  LiveReading reading;
  reading.AtMs = Now * 1000;
  History().AddReading(Instrument(1), reading);
  Settle();
  EXPECT_TRUE(errors_.Messages.isEmpty()) << "no box waits for a click";
  EXPECT_EQ(Notice(), "История недоступна");
  EXPECT_EQ(form_->PanelText(0), "История недоступна");
  // The detail is a click away, in the language of the moment.
  QStringList details;
  form_->Notices()->ShowDetail = [&details](const QString& detail) { details << detail; };
  form_->Notices()->DetailsClick();
  ASSERT_EQ(details.size(), 1);
  EXPECT_TRUE(details[0].startsWith("История измерений недоступна (" + file + "): "))
      << details[0].toStdString();
  Item("English1")->trigger();
  EXPECT_EQ(Notice(), "Saved data unavailable");
  form_->Notices()->DetailsClick();
  EXPECT_TRUE(details.value(1).startsWith("The saved data (" + file + ") is unavailable: "));
  Item("N4")->trigger();

  // The outage goes on: nothing more is said, the notice stays, the link's
  // outcomes go on.
  reading.AtMs += 1000;
  History().AddReading(Instrument(1), reading);
  History().Flush();
  Settle();
  EXPECT_EQ(Notice(), "История недоступна");
  EXPECT_EQ(test::OnLine(session, [](DeviceLink& line) { return int(line.ReadVariable(0)); }), 0);
  QCoreApplication::processEvents();  // the outcome reaches panel 0 queued
  EXPECT_EQ(form_->PanelText(0), "Ошибка связи");
  // The export says why it cannot run and writes nothing.
  onDialog_ = Accept;
  Trigger("ExportReadingsItem");
  EXPECT_TRUE(Notice().startsWith("Не удалось прочитать историю: ")) << Notice().toStdString();
  EXPECT_FALSE(QFile::exists(target_));
  EXPECT_TRUE(errors_.Messages.isEmpty());

  ASSERT_TRUE(QFile::remove(dir_.File("blocker")));
  History().AddReading(Instrument(1), reading);  // a reading again, on the retry's wait
  History().Flush();
  Settle();
  EXPECT_EQ(form_->PanelText(0), "История снова доступна");
  EXPECT_EQ(History().Pending(), 0) << "the readings held meanwhile are in";
  EXPECT_EQ(Store()->Rates(Instrument(1), {}).Value.AtMs.size(), 2u);

  // A driver's reason over several lines with tabs is told on one line.
  HistoryOutcome failed;
  failed.Ok = false;
  failed.Notify = true;
  failed.Error = "could not connect to server:\n\tConnection refused\n";
  menu_->Report(failed);
  const QString detail = form_->Notices()->Detail();
  EXPECT_TRUE(detail.contains("could not connect to server: Connection refused."))
      << detail.toStdString();
  EXPECT_FALSE(detail.contains('\n') || detail.contains('\t'));
  EXPECT_TRUE(errors_.Messages.isEmpty());
}

// A history URL of vantor.conf that cannot be parsed: the notice names the
// line and the file in the window's language and promises no retry, and
// neither the log nor the diagnostic report carries the password.
TEST_F(DataMenuTest, AnUnparsableUrlIsToldByItsLineAndItsPasswordGoesNowhere) {
  DiagnosticLog::Install();
  Start("postgresql://lab:s3cret@server:54x2/vantor");
  const QString conf = QDir::toNativeSeparators(home_.Path() + "/vantor/vantor.conf");
  LiveReading reading;
  reading.AtMs = Now * 1000;
  History().AddReading(Instrument(1), reading);
  Settle();
  EXPECT_EQ(Notice(), "История недоступна");
  QStringList details;
  form_->Notices()->ShowDetail = [&details](const QString& detail) { details << detail; };
  form_->Notices()->DetailsClick();
  ASSERT_EQ(details.size(), 1);
  EXPECT_EQ(details[0], "Не удаётся разобрать адрес истории в строке 2 файла " + conf +
                            " (invalid port or port number out of range). История измерений не "
                            "ведётся, пока адрес не исправлен.");
  Item("English1")->trigger();
  form_->Notices()->DetailsClick();
  EXPECT_TRUE(details.value(1).startsWith(
      "Cannot parse the address of the saved data at line 2 of " + conf))
      << details.value(1).toStdString();
  Item("N4")->trigger();

  // Never tried again: what is read waits in memory, the notice stays.
  reading.AtMs += 1000;
  History().AddReading(Instrument(1), reading);
  Settle();
  EXPECT_EQ(History().Pending(), 2);
  EXPECT_EQ(Notice(), "История недоступна");

  const QString log = QString::fromUtf8(DiagnosticLog::Recent());
  EXPECT_TRUE(log.contains("cannot parse the history URL at line 2 of ")) << log.toStdString();
  const QString about = QString::fromUtf8(DescribeRun(form_->GetSession(), FilePlaces{}));
  EXPECT_TRUE(about.contains("History: line 2 of ")) << about.toStdString();
  for (const QString& text : details + QStringList{log, about, Notice(), form_->PanelText(0)}) {
    EXPECT_FALSE(text.contains("s3cret")) << text.toStdString();
  }
}

// A working shared history shows in the report by its URL, without the
// password; a driver's words that quote one are masked too.
TEST_F(DataMenuTest, TheReportAndTheNoticeShowASharedHistoryWithoutItsPassword) {
  Start("postgresql://lab:s3cret@/vantor?host=" + dir_.Path() + "&connect_timeout=1");
  const QString about = QString::fromUtf8(DescribeRun(form_->GetSession(), FilePlaces{}));
  EXPECT_TRUE(about.contains("History: postgresql://lab@/vantor?host=")) << about.toStdString();
  EXPECT_FALSE(about.contains("s3cret"));
  HistoryOutcome failed;
  failed.Ok = false;
  failed.Notify = true;
  failed.Error = "connection to postgresql://lab:s3cret@db failed: password=s3cret refused";
  menu_->Report(failed);
  EXPECT_FALSE(form_->Notices()->Detail().contains("s3cret"))
      << form_->Notices()->Detail().toStdString();
}

// The log the diagnostic report carries, and what reaches the terminal,
// masks whatever a message quotes, whoever logged it.
TEST(DiagnosticLogMask, NoLoggedLineCarriesAPassword) {
  DiagnosticLog::Install();
  qCWarning(lcApp).noquote() << "could not reach postgresql://lab:s3cret@db/vantor";
  qCInfo(lcApp).noquote() << "conninfo host=db password=s3cret dbname=vantor";
  const QString log = QString::fromUtf8(DiagnosticLog::Recent());
  EXPECT_TRUE(log.contains("could not reach postgresql://lab:***@db/vantor")) << log.toStdString();
  EXPECT_TRUE(log.contains("host=db password=*** dbname=vantor")) << log.toStdString();
  EXPECT_FALSE(log.contains("s3cret"));
}

}  // namespace
