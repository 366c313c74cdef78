#pragma once
// What every warehouse and purchase report page shares: the header (back
// button, title, info button; on the right the page's chips, the range
// button and the export button), a line of summary cards, and a body that
// shows the table, the loading ring or a centred message.
//
// Loads: a page hands its reads to `startLoad`. The loading flag is set
// while the newest load runs; an answer of an older load (the range changed
// meanwhile) is dropped; a failed load clears the flag, shows the error
// toast "sorryErrorText" and reaches the crash log. The rows of the last
// load stay shown until the next one answers.
//
// Object names: "reportBackButton", "reportTitle", "reportInfoButton",
// "reportRangeButton", "reportExportButton", "reportLoading",
// "reportMessage"; cards and chips as their pages name them.

#include "core/config/app_colors.h"
#include "core/utils/async.h"
#include "core/utils/date_time.h"
#include "core/utils/workbook.h"

#include <QDate>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;
class QStackedLayout;
class QVBoxLayout;
class WarehouseTable;

// One summary card: a title over a bold figure and, in the subtitle style,
// a one-line subtitle; tinted with the card's colour.
class ReportCard : public QWidget {
    Q_OBJECT
public:
    ReportCard(const AppColors& colors, const QString& title, QColor colour, bool withSubtitle,
               bool colouredFigure, QWidget* parent = nullptr);
    void setFigure(const QString& figure, const QString& subtitle = {});
    void setColour(QColor colour);
    QString figure() const;
    QString subtitle() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor _colour;
    bool _colouredFigure;
    QLabel* _figure;
    QLabel* _subtitle = nullptr;
};

class ReportPageFrame : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QString titleKey;
        bool info = true;           // the info button (text key: title key + "Info")
        bool range = true;          // the range button
        bool preselectRange = false;
        bool exportButton = true;
    };
    ReportPageFrame(const AppColors& colors, Options options, QWidget* parent = nullptr);

    // The range: initially the 30 days (of 24 hours) up to now.
    DateTime rangeStart() const { return _start; }
    DateTime rangeEnd() const { return _end; }
    // A new range; an equal one changes nothing. Runs `reload` when changed.
    void setRange(const DateTime& start, const DateTime& end);
    // Sets the range without a load (a page's own initial range).
    void setInitialRange(const DateTime& start, const DateTime& end);
    // What the range picker hands over: the picked days, at 00:00.
    virtual void pickDays(const QDate& first, const QDate& last);
    QString rangeText() const;

    bool isLoading() const { return _loading; }
    // The page's load; the frame runs it when the range changes.
    virtual void reload() {}

    // Starts a load: `read` runs, and when it is the newest load its value
    // goes to `apply`, then the loading flag is cleared.
    template <typename T>
    void startLoad(QCoro::Task<T> read, std::function<void(T)> apply)
    {
        const int generation = beginLoad();
        Async::unawaited(
            [](QPointer<ReportPageFrame> self, int generation, QCoro::Task<T> read,
               std::function<void(T)> apply) -> QCoro::Task<> {
                std::optional<T> value;
                QString error;
                try {
                    value = co_await std::move(read);
                } catch (...) {
                    error = Async::describeCurrentException();
                }
                if (!self || !self->isCurrentLoad(generation))
                    co_return;
                if (!value) {
                    self->failLoad(error);
                    co_return;
                }
                apply(std::move(*value));
                self->endLoad();
            }(QPointer<ReportPageFrame>(this), generation, std::move(read), std::move(apply)),
            QStringLiteral("reportLoad"));
    }

    // Layout parts for the pages.
    QLabel* addChip(const QString& objectName, QColor colour);
    ReportCard* addCard(const QString& objectName, const QString& titleKey, QColor colour, bool withSubtitle = true,
                        bool colouredFigure = true, const QString& titleSuffix = {});
    QVBoxLayout* bodyLayout() const { return _bodyLayout; }
    // Puts `table` in the body; an empty table shows its header line, or
    // `emptyKey` translated and centred when one is given.
    void setTable(WarehouseTable* table, const QString& emptyKey = {});
    // Puts any content in the body, shown whenever no load runs.
    void setContent(QWidget* content);
    WarehouseTable* table() const { return _table; }
    // Shows the loading ring, the table or the empty text as the state says.
    void refreshBody();

    // The export: the loading dialog, the save dialog proposing `fileName`,
    // the workbook built and stored at the chosen path, the loading dialog
    // closed. `buildFirst`: the workbook is built before the dialog opens;
    // `appendExtension`: ".xlsx" is added to a chosen path without it.
    void setExport(std::function<void()> onExport);
    void exportWorkbook(const QString& fileName, std::function<till::Workbook()> build, bool buildFirst = false,
                        bool appendExtension = false);
    // The export button's place in the header, for pages that show it only
    // at times.
    QWidget* exportButton() const { return _exportButton; }
    QHBoxLayout* headerTrailing() const { return _trailing; }

    const AppColors& colors() const { return _colors; }
    void openInfo();
    void openRangePicker();

protected:
    int beginLoad();
    bool isCurrentLoad(int generation) const { return generation == _generation; }
    void failLoad(const QString& error);
    void endLoad();
    void paintEvent(QPaintEvent* event) override;

private:
    void setLoading(bool loading);

    AppColors _colors;
    Options _options;
    DateTime _start;
    DateTime _end;
    bool _loading = false;
    int _generation = 0;
    QLabel* _rangeLabel = nullptr;
    QWidget* _exportButton = nullptr;
    std::function<void()> _onExport;
    QHBoxLayout* _chips = nullptr;
    QHBoxLayout* _trailing = nullptr;
    QHBoxLayout* _cards = nullptr;
    QVBoxLayout* _bodyLayout = nullptr;
    QStackedLayout* _bodyStack = nullptr;
    QLabel* _message = nullptr;
    QWidget* _loadingView = nullptr;
    WarehouseTable* _table = nullptr;
    QWidget* _content = nullptr;
    QString _emptyKey;
};

struct WarehouseCell;

namespace ReportCells {
// A centred cell (numbers stand centred); `left` for names and dates.
WarehouseCell centred(const QString& text, bool bold = false, QColor colour = {});
WarehouseCell left(const QString& text, bool bold = false, QColor colour = {});
// `text` in `colour`, bold, on a light tint of it.
WarehouseCell badge(const QString& text, QColor colour);
QColor argb(quint32 value);
// A synchronous store read as a task (reports read the stores in one go).
template <typename F>
auto read(F f) -> QCoro::Task<decltype(f())>
{
    co_return f();
}
} // namespace ReportCells

