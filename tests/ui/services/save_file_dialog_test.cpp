// The save dialog of the exports, answered as a person answers it: a path
// typed over the proposed name and Enter, or Escape. The answer reaches the
// waiting export in every outcome, a file that is there is replaced only
// after our own question, and the dialog speaks the screens' language.

#include "ui/services/save_file_dialog.h"

#include "core/config/localization.h"
#include "core/utils/async.h"
#include "ui/support/screen_fixture.h"
#include "ui/support/user_input.h"
#include "ui/support/widget_grab.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeView>

namespace {

class SaveFileDialogTest : public ScreenTest {
protected:
    // Starts asking; the answer lands in `answer` and `answered`.
    void ask(const QString& defaultName = QStringLiteral("orders_report.xlsx"), QWidget* context = nullptr)
    {
        answered = false;
        answer.reset();
        Async::unawaited(
            [](SaveFileDialogTest* self, QWidget* context, QString name) -> QCoro::Task<> {
                self->answer = co_await SaveFileDialog::ask(context, name);
                self->answered = true;
            }(this, context ? context : home, defaultName),
            QStringLiteral("save dialog test"));
    }
    bool waitAnswered() { return test::waitFor([&] { return answered; }); }

    QTemporaryDir out;
    bool answered = false;
    std::optional<QString> answer;
};

} // namespace

TEST_F(SaveFileDialogTest, TheTypedPathOrTheCancelReachesTheWaitingExport)
{
    // Saved: the path as typed.
    ask();
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(test::waitFor([&] { return (dialog = SaveFileDialog::shownDialog()) != nullptr; }));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Faylni saqlash"));
    EXPECT_EQ(dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text(), QStringLiteral("orders_report.xlsx"));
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
    delete owner;
    ASSERT_TRUE(waitAnswered());
    EXPECT_EQ(answer, std::nullopt);
}

TEST_F(SaveFileDialogTest, AFileThatIsThereIsReplacedOnlyAfterOurQuestion)
{
    const QString path = out.filePath(QStringLiteral("bor.xlsx"));
    QFile existing(path);
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();

    ask();
    ASSERT_TRUE(test::answerSaveDialog(path));
    ASSERT_TRUE(test::waitFor([&] { return find(QStringLiteral("questionDialog")) != nullptr; }));
    EXPECT_FALSE(answered);
    // "No": the dialog again, to choose another name.
    tap(find(QStringLiteral("questionNoButton")));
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
    const QString shipped = l10n.translationsFolder();
    QTemporaryDir tables;
    for (const AppLocale& locale : Localization::supportedLocales()) {
        ASSERT_TRUE(QDir().mkpath(tables.filePath(locale.tag())));
        ASSERT_TRUE(QFile::copy(shipped + QLatin1Char('/') + locale.tag() + QStringLiteral("/file_dialog.json"),
                                tables.filePath(locale.tag() + QStringLiteral("/file_dialog.json"))))
            << locale.tag().toStdString();
    }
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
    const Case cases[] = {
        {"ru_RU", {"Папка:", "Имя файла:", "Тип файла:", "Сохранить", "Отмена"}},
        {"uz_UZ", {"Papka:", "Fayl nomi:", "Fayl turi:", "Saqlash", "Bekor qilish"}},
    };
    for (const Case& c : cases) {
        l10n.setLocale(*AppLocale::fromName(QString::fromLatin1(c.locale)));
        ask();
        QFileDialog* dialog = nullptr;
        ASSERT_TRUE(test::waitFor([&] { return (dialog = SaveFileDialog::shownDialog()) != nullptr; }));
        QStringList shown;
        for (const char* name : {"lookInLabel", "fileNameLabel", "fileTypeLabel"}) {
            auto* label = dialog->findChild<QLabel*>(QString::fromLatin1(name));
            shown << (label ? label->text() : QStringLiteral("<none>"));
        }
        auto* box = dialog->findChild<QDialogButtonBox*>();
        ASSERT_NE(box, nullptr);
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
        grabWidgetToPng(dialog, QStringLiteral("save_dialog_") + QString::fromLatin1(c.locale));
        ASSERT_TRUE(test::cancelSaveDialog());
        ASSERT_TRUE(waitAnswered());
    }

    l10n.setLocale(before);
    l10n.setTranslationsFolder(folderBefore);
    if (wasInitialized)
        l10n.initialize();
    QLocale::setDefault(dates);
}
