// The save dialog of the exports, answered as a person answers it: a path
// typed over the proposed name and Enter, or Escape. The answer reaches the
// waiting export in every outcome, a file that is there is replaced only
// after our own question, and the dialog speaks the screens' language.

#include "ui/services/save_file_dialog.h"

#include "ui/config/qt_stock_texts.h"

#include "core/config/localization.h"
#include "core/utils/async.h"
#include "ui/support/screen_fixture.h"
#include "ui/support/user_input.h"
#include "ui/support/widget_grab.h"
#include "ui/support/window_input.h"

#include <QAbstractButton>
#include <QApplication>
#include <QListView>
#include <QMenu>
#include <QTimer>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeView>

namespace {

// Drives SaveFileDialog::ask from both ends within one test: ask() starts it as a detached
// coroutine, the test body then finds the shown dialog and types, clicks or cancels, and
// waitAnswered() waits until the coroutine has stored its result. The members answer and answered
// link the two sides and are cleared by every ask(), so one question has to end before the next
// begins. The tests cover a typed path, a cancel and a vanished owner window, then the replace
// question, then the texts in two languages under a temporarily switched localisation.
class SaveFileDialogTest : public ScreenTest {
protected:
    // Starts asking; the answer lands in `answer` and `answered`.
    void ask(const QString& defaultName = QStringLiteral("orders_report.xlsx"), QWidget* context = nullptr)
    {
        // Cleared before the coroutine starts, so that a result left by an earlier question in the
        // same test cannot satisfy waitAnswered().
        answered = false;
        answer.reset();
        // The lambda captures nothing and takes all it needs as parameters: a coroutine copies its
        // parameters into its frame, while captures would die with the temporary lambda at the end
        // of this statement, before the dialog is answered.
        Async::unawaited(
            [](SaveFileDialogTest* self, QWidget* context, QString name) -> QCoro::Task<> {
                // The answer is stored before the flag is raised, so once waitAnswered() returns
                // true the answer is final.
                self->answer = co_await SaveFileDialog::ask(context, name);
                self->answered = true;
            }(this, context ? context : home, defaultName),
            QStringLiteral("save dialog test"));
    }
    bool waitAnswered() { return test::waitFor([&] { return answered; }); }

    QTemporaryDir out;
    // Needed beside the optional: an empty answer means both "not answered yet" and "cancelled",
    // and only this flag tells them apart.
    bool answered = false;
    std::optional<QString> answer;
};

} // namespace

TEST_F(SaveFileDialogTest, TheTypedPathOrTheCancelReachesTheWaitingExport)
{
    // Saved: the path as typed.
    ask();
    QFileDialog* dialog = nullptr;
    // The predicate also assigns the pointer, so the dialog found by the last poll is the one
    // examined below.
    ASSERT_TRUE(test::waitFor([&] { return (dialog = SaveFileDialog::shownDialog()) != nullptr; }));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Faylni saqlash"));
    EXPECT_EQ(dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text(), QStringLiteral("orders_report.xlsx"));
    // The child widgets looked up by object name, such as fileNameEdit, belong to Qt's own dialog;
    // a native one would not offer them to the test.
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
    const QString path = out.filePath(QStringLiteral("oy.xlsx"));
    ASSERT_TRUE(test::answerSaveDialog(path));
    ASSERT_TRUE(waitAnswered()) << "the export waits for good";
    EXPECT_EQ(answer, std::optional<QString>(path));
    EXPECT_EQ(SaveFileDialog::shownDialog(), nullptr);

    // Cancelled with Escape.
    ask();
    ASSERT_TRUE(test::cancelSaveDialog());
    ASSERT_TRUE(waitAnswered());
    EXPECT_EQ(answer, std::nullopt);

    // The window under the dialog closed while it is shown: no answer, but
    // the export does not wait for good.
    auto* owner = new QWidget;
    owner->resize(400, 300);
    owner->show();
    ask(QStringLiteral("x.xlsx"), owner);
    ASSERT_TRUE(test::waitFor([&] { return SaveFileDialog::shownDialog() != nullptr; }));
    // Destroys the context window while the coroutine is still suspended on the dialog; it has to
    // resume with an empty answer, just as after Escape.
    delete owner;
    ASSERT_TRUE(waitAnswered());
    EXPECT_EQ(answer, std::nullopt);
}

TEST_F(SaveFileDialogTest, AFileThatIsThereIsReplacedOnlyAfterOurQuestion)
{
    const QString path = out.filePath(QStringLiteral("bor.xlsx"));
    QFile existing(path);
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    // Opening for writing has already created the file. It stays empty, since only its existence
    // matters here.
    existing.close();

    ask();
    ASSERT_TRUE(test::answerSaveDialog(path));
    ASSERT_TRUE(test::waitFor([&] { return find(QStringLiteral("questionDialog")) != nullptr; }));
    // Accepting the path is not yet an answer: the coroutine stays suspended while the question is
    // open.
    EXPECT_FALSE(answered);
    // "No": the dialog again, to choose another name.
    tap(find(QStringLiteral("questionNoButton")));
    // There is no second ask() here: the same pending call has to bring the dialog back after the
    // refusal, and its answer is still open.
    ASSERT_TRUE(test::waitFor([&] { return SaveFileDialog::shownDialog() != nullptr; }));
    EXPECT_FALSE(answered);
    ASSERT_TRUE(test::answerSaveDialog(path));
    ASSERT_TRUE(test::waitFor([&] { return find(QStringLiteral("questionDialog")) != nullptr; }));
    tap(find(QStringLiteral("questionYesButton")));
    ASSERT_TRUE(waitAnswered());
    EXPECT_EQ(answer, std::optional<QString>(path));
}

TEST_F(SaveFileDialogTest, TheDialogSpeaksTheScreensLanguage)
{
    // Only this dialog's tables, in a folder of the test: every other text
    // stays as it was for the tests that follow.
    Localization& l10n = Localization::instance();
    // Read before the folder is switched below, because the tables are copied from here.
    const QString shipped = l10n.translationsFolder();
    QTemporaryDir tables;
    for (const AppLocale& locale : Localization::supportedLocales()) {
        ASSERT_TRUE(QDir().mkpath(tables.filePath(locale.tag())));
        for (const char* file : {"/file_dialog.json", "/qt_stock.json"})
            ASSERT_TRUE(QFile::copy(shipped + QLatin1Char('/') + locale.tag() + QString::fromLatin1(file),
                                    tables.filePath(locale.tag() + QString::fromLatin1(file))))
                << locale.tag().toStdString();
    }
    // Qt's own texts of the dialog (its places, file kinds and menu) come
    // from our tables as the till gives them.
    QtStockTexts::install();
    // A folder to look into: a sub-folder and a file of a known time.
    ASSERT_TRUE(QDir(out.path()).mkpath(QStringLiteral("oylar")));
    const QString sheet = out.filePath(QStringLiteral("dekabr.xlsx"));
    {
        QFile f(sheet);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // 2048 bytes are exactly 2 * 1024, so the size column below is expected to show the number
        // 2 without rounding.
        f.write(QByteArray(2048, 'x'));
        // Buffered bytes written out later, at close, would set the modification time to the
        // present again, so they must reach the file before the time is set.
        f.flush();
        f.setFileTime(QDateTime(QDate(2026, 5, 16), QTime(9, 30)), QFileDevice::FileModificationTime);
    }
    // A default-constructed QLocale copies the current default locale; this copy is what the last
    // line of the test restores.
    const QLocale dates;
    const bool wasInitialized = l10n.isInitialized();
    const AppLocale before = l10n.locale();
    const QString folderBefore = l10n.translationsFolder();
    l10n.setTranslationsFolder(tables.path());
    l10n.initialize();

    struct Case {
        const char* locale;
        QStringList labels; // look in, file name, file type, save, cancel
    };
    // The labels stand in the order in which the loop below collects them, as the two lists are
    // compared whole.
    const Case cases[] = {
        {"ru_RU", {"Папка:", "Имя файла:", "Тип файла:", "Сохранить", "Отмена"}},
        {"uz_UZ", {"Papka:", "Fayl nomi:", "Fayl turi:", "Saqlash", "Bekor qilish"}},
    };
    for (const Case& c : cases) {
        l10n.setLocale(*AppLocale::fromName(QString::fromLatin1(c.locale)));
        // The proposed name is a full path inside the test's folder, so the dialog opens where the
        // sub-folder and the dated file lie.
        ask(out.filePath(QStringLiteral("orders_report.xlsx")));
        QFileDialog* dialog = nullptr;
        ASSERT_TRUE(test::waitFor([&] { return (dialog = SaveFileDialog::shownDialog()) != nullptr; }));
        QStringList shown;
        for (const char* name : {"lookInLabel", "fileNameLabel", "fileTypeLabel"}) {
            auto* label = dialog->findChild<QLabel*>(QString::fromLatin1(name));
            // A missing label becomes a marker text, so the comparison fails and prints it instead
            // of dereferencing null.
            shown << (label ? label->text() : QStringLiteral("<none>"));
        }
        auto* box = dialog->findChild<QDialogButtonBox*>();
        ASSERT_NE(box, nullptr);
        // Two passes by role put the accepting button before the rejecting one, whatever order
        // buttons() returns them in.
        for (QAbstractButton* b : box->buttons())
            if (box->buttonRole(b) == QDialogButtonBox::AcceptRole)
                shown << b->text();
        for (QAbstractButton* b : box->buttons())
            if (box->buttonRole(b) == QDialogButtonBox::RejectRole)
                shown << b->text();
        EXPECT_EQ(shown, c.labels) << c.locale;
        auto* details = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
        ASSERT_NE(details, nullptr);
        EXPECT_EQ(details->model()->headerData(0, Qt::Horizontal).toString(),
                  l10n.text(QStringLiteral("fileDialogName")));
        auto* back = dialog->findChild<QToolButton*>(QStringLiteral("backButton"));
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->toolTip(), l10n.text(QStringLiteral("fileDialogBack")));
        // The file list: a folder's kind, a file's date and size, in the
        // language of the screens.
        QAbstractItemView* files = dialog->findChild<QAbstractItemView*>(QStringLiteral("listView"));
        // The dialog has a list view and a detail view; the checks go on with the tree when the
        // list is absent or hidden.
        if (!files || !files->isVisible())
            files = details;
        QModelIndex folder, file;
        // Qt's file system model fills its rows asynchronously, so the rows are searched again on
        // each poll until both entries have turned up.
        ASSERT_TRUE(test::waitFor([&] {
            const QAbstractItemModel* m = files->model();
            for (int r = 0; r < m->rowCount(files->rootIndex()); ++r) {
                const QModelIndex i = m->index(r, 0, files->rootIndex());
                if (i.data().toString() == QStringLiteral("oylar"))
                    folder = i;
                if (i.data().toString() == QStringLiteral("dekabr.xlsx"))
                    file = i;
            }
            return folder.isValid() && file.isValid();
        })) << c.locale;
        const QAbstractItemModel* m = files->model();
        // The model's columns are 0 name, 1 size, 2 kind and 3 modification date. The other cells
        // of a row are reached through the row and parent of its name index.
        EXPECT_EQ(m->index(folder.row(), 2, folder.parent()).data().toString().toStdString(),
                  l10n.text(QStringLiteral("qtFolder")).toStdString());
        const QLocale language = l10n.locale().toQLocale();
        // The expected text is built from the same moment the file was stamped with, 16 May 2026
        // at 9:30, in the short format of the current language.
        EXPECT_EQ(m->index(file.row(), 3, file.parent()).data().toString().toStdString(),
                  language.toString(QDateTime(QDate(2026, 5, 16), QTime(9, 30)), QLocale::ShortFormat).toStdString());
        EXPECT_EQ(m->index(file.row(), 1, file.parent()).data().toString().toStdString(),
                  l10n.text(QStringLiteral("fileSizeKB")).arg(QStringLiteral("2")).toStdString());
        EXPECT_EQ(m->index(file.row(), 2, file.parent()).data().toString().toStdString(),
                  l10n.text(QStringLiteral("fileKindSpreadsheet")).toStdString());
        for (int column : {1, 2}) {
            const QString text = m->index(file.row(), column, file.parent()).data().toString();
            EXPECT_FALSE(text.contains(QStringLiteral("KiB")) || text.contains(QStringLiteral("spreadsheet")))
                << c.locale << " " << text.toStdString();
        }
        // The places beside the list name the computer in that language.
        auto* places = dialog->findChild<QListView*>(QStringLiteral("sidebar"));
        ASSERT_NE(places, nullptr);
        QStringList placeNames;
        for (int r = 0; r < places->model()->rowCount(); ++r)
            placeNames << places->model()->index(r, 0).data().toString();
        EXPECT_TRUE(placeNames.contains(l10n.text(QStringLiteral("qtComputer")))) << placeNames.join(", ").toStdString();
        // Checked apart from the translated name, because an extra untranslated entry would pass
        // the check above.
        EXPECT_FALSE(placeNames.contains(QStringLiteral("Computer"))) << c.locale;
        // The menu of the file list, opened by a right click on it.
        QStringList menuTexts;
        QTimer menuWatch;
        menuWatch.setInterval(10);
        // Ticks before the menu opens do nothing. The first tick that finds it copies its texts
        // and its picture while it is still up, then closes it.
        QObject::connect(&menuWatch, &QTimer::timeout, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            for (QAction* a : menu->actions())
                if (!a->isSeparator())
                    menuTexts << a->text();
            grabWidgetToPng(menu, QStringLiteral("save_dialog_menu_") + QString::fromLatin1(c.locale));
            menu->close();
            menuWatch.stop();
        });
        // Started before the click: a menu run with exec() spins its own event loop, so the click
        // might not return until this timer has closed the menu.
        menuWatch.start();
        QPoint at;
        // Half the width and 8 pixels above the lower edge, for example (200, 292) in a viewport
        // of 400 by 300, away from the two entries listed from the top. The point is converted to
        // window coordinates because the click goes to the window handle.
        ASSERT_TRUE(test::windowPointOf(files->viewport(), at, QPoint(files->viewport()->width() / 2,
                                                                       files->viewport()->height() - 8)));
        QTest::mouseClick(dialog->windowHandle(), Qt::RightButton, {}, at);
        ASSERT_TRUE(test::waitFor([&] { return !menuTexts.isEmpty(); })) << c.locale;
        EXPECT_TRUE(menuTexts.contains(l10n.text(QStringLiteral("qtShowHiddenFiles")))) << menuTexts.join(", ").toStdString();
        EXPECT_TRUE(menuTexts.contains(l10n.text(QStringLiteral("fileDialogNewFolder")))) << menuTexts.join(", ").toStdString();
        grabWidgetToPng(dialog, QStringLiteral("save_dialog_") + QString::fromLatin1(c.locale));
        // Ends this round's question, so that the next ask() does not clear the flags under a
        // coroutine still waiting.
        ASSERT_TRUE(test::cancelSaveDialog());
        ASSERT_TRUE(waitAnswered());
    }

    l10n.setLocale(before);
    l10n.setTranslationsFolder(folderBefore);
    // Runs after the folder is put back, so the initialisation works from the restored folder; it
    // is skipped if the localisation was not initialised before the test.
    if (wasInitialized)
        l10n.initialize();
    QLocale::setDefault(dates);
}
